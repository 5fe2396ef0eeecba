#include "offline_render.h"

#include "alignment_delay.h"
#include "audio_format.h"
#include "audio_texts.h"
#include "auto_align.h"
#include "capture_path.h"
#include "dsp_texts.h"
#include "live_mix_setup.h"
#include "playback_path.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// One live mix fed from the tracks on the simulated clock.
class Simulation {
public:
    Simulation(const std::vector<std::vector<float>>& tracks, const std::vector<double>& driftPpm)
        : inputs(tracks), capturedBlocks(tracks.size(), 0), captureBlock(kBlockFrames), mix(std::make_unique<LiveMix>())
    {
        for (size_t i = 0; i < tracks.size(); ++i) clockRates.push_back(1.0 + (i < driftPpm.size() ? driftPpm[i] : 0.0) * 1e-6);
    }
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;
    ~Simulation() { releaseLiveMix(*mix); }

    bool start(const MixRequest& request, const std::vector<float>& alignMs, std::string& error)
    {
        if (!prepareLiveMix(*mix, request, nullptr, error)) return false;
        for (size_t i = 0; i < mix->channels.size(); ++i) {
            const float ms = i < alignMs.size() ? alignMs[i] : 0.0f;
            mix->channels[i]->alignDelaySamples.store(alignFramesForMs(ms), std::memory_order_relaxed);
        }
        mix->running.store(true, std::memory_order_relaxed);
        return true;
    }

    // The output's next block, after every capture block that is due at or before it.
    void step(float* out)
    {
        for (size_t i = 0; i < inputs.size(); ++i) {
            while (static_cast<double>(capturedBlocks[i]) <= static_cast<double>(outputBlocks) * clockRates[i]) {
                deliver(i);
            }
        }
        renderPlayback(*mix, out, kBlockFrames);
        ++outputBlocks;
    }

    bool allPrimed() const
    {
        return std::all_of(mix->channels.begin(), mix->channels.end(), [](const auto& c) { return c->primed; });
    }

    LiveMix& live() { return *mix; }

private:
    // Tracks end in silence.
    void deliver(size_t mic)
    {
        const std::vector<float>& track = inputs[mic];
        const uint64_t first = capturedBlocks[mic] * kBlockFrames;
        for (uint32_t j = 0; j < kBlockFrames; ++j) {
            captureBlock[j] = first + j < track.size() ? track[first + j] : 0.0f;
        }
        writeCapture(*mix->channels[mic], captureBlock.data(), kBlockFrames);
        ++capturedBlocks[mic];
    }

    const std::vector<std::vector<float>>& inputs;
    std::vector<double> clockRates;
    std::vector<uint64_t> capturedBlocks;
    uint64_t outputBlocks = 0;
    std::vector<float> captureBlock;
    std::unique_ptr<LiveMix> mix;
};

MixRequest requestFor(const RenderSettings& settings, size_t micCount)
{
    MixRequest request;
    for (size_t i = 0; i < micCount; ++i) {
        request.micIndices.push_back(static_cast<int32_t>(i));
        request.boostsDb.push_back(i < settings.boostsDb.size() ? settings.boostsDb[i] : 0);
    }
    request.outputIndex = 0;
    request.noiseRemoval = settings.noiseRemoval;
    request.mixNoiseRemoval = settings.mixNoiseRemoval;
    request.balanceVoices = settings.balanceVoices;
    request.evenLoudness = settings.evenLoudness;
    request.loudnessTargetDb = settings.loudnessTargetDb;
    return request;
}

const char* settingsError(const RenderSettings& settings, size_t micCount)
{
    if (micCount == 0) return audio_texts::kPickAMic;
    for (int32_t boost : settings.boostsDb) {
        if (!isAllowedBoostDb(boost)) return audio_texts::kBadBoost;
    }
    if (!isAllowedLoudnessTargetDb(settings.loudnessTargetDb)) return audio_texts::kBadTarget;
    return nullptr;
}

// Auto-Align as the engine runs it: record 6 s once every mic is primed, then analyse. Returns the
// delays to render with (unchanged when the run fails).
bool measureAlignment(const std::vector<std::vector<float>>& inputs, const RenderSettings& settings,
                      RenderSummary& summary, std::string& error)
{
    if (inputs.size() < 2) {
        summary.autoAlignMessage = audio_texts::kNeedTwoMics;
        return true;
    }
    Simulation simulation(inputs, settings.driftPpm);
    if (!simulation.start(requestFor(settings, inputs.size()), summary.alignMs, error)) return false;
    std::vector<float> block(kBlockFrames);
    // Priming takes the ring target plus the largest delay; a second is plenty.
    for (int i = 0; i < 100 && !simulation.allPrimed(); ++i) simulation.step(block.data());
    LiveMix& mix = simulation.live();
    if (!prepareAutoAlignRecording(mix)) {
        error = dsp_texts::kOutOfMemory;
        return false;
    }
    const uint64_t recordingBlocks = kAutoAlignFrames / kBlockFrames;
    for (uint64_t i = 0; i < recordingBlocks + 1 &&
                         mix.autoAlignState.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Recorded);
         ++i) {
        simulation.step(block.data());
    }
    analyseAutoAlign(mix);
    releaseAutoAlignRecordings(mix);
    summary.autoAlignMessage = mix.autoAlignMessage;
    summary.autoAligned = mix.autoAlignSucceeded;
    if (mix.autoAlignSucceeded) {
        for (size_t i = 0; i < mix.channels.size(); ++i) {
            summary.alignMs[i] = alignMsForFrames(mix.channels[i]->alignDelaySamples.load(std::memory_order_relaxed));
        }
    }
    return true;
}

// A mic's talker dominates a block when its power is 10 dB above every other mic's and above -50 dB.
bool dominates(const Automixer& automixer, size_t mic)
{
    const float power = automixer.power[mic];
    if (!(power > 1e-5f)) return false;
    for (size_t j = 0; j < automixer.power.size(); ++j) {
        if (j != mic && !(power >= 10.0f * automixer.power[j])) return false;
    }
    return true;
}

BlockReport reportBlock(const LiveMix& mix, uint64_t block)
{
    BlockReport report;
    report.block = block;
    const Automixer& automixer = mix.mixBus.automixer;
    constexpr auto relaxed = std::memory_order_relaxed;
    for (size_t i = 0; i < mix.channels.size(); ++i) {
        const InputChannel& c = *mix.channels[i];
        report.mics.push_back({automixer.share[i], automixer.gain[i], automixer.balanceDb[i], c.voiceProbability,
                               c.bufferMs.load(relaxed), c.driftPpm.load(relaxed), c.lostFrames.load(relaxed),
                               c.droppedFrames.load(relaxed), c.primed, dominates(automixer, i)});
    }
    report.levellerGainDb = mix.mixBus.leveller.gainDb;
    report.mixLevel = mix.meters.level.load(relaxed);
    report.mixPeak = mix.meters.peak.load(relaxed);
    return report;
}

struct MicTotals {
    double dominantShare = 0.0;
    uint64_t dominantBlocks = 0;
    double bufferMs = 0.0;
    double driftPpm = 0.0;
    uint64_t primedBlocks = 0;
};

void addToTotals(const BlockReport& report, std::vector<MicTotals>& totals)
{
    for (size_t i = 0; i < report.mics.size(); ++i) {
        const BlockReport::Mic& m = report.mics[i];
        if (m.dominant) {
            totals[i].dominantShare += double(m.share);
            ++totals[i].dominantBlocks;
        }
        if (m.primed) {
            totals[i].bufferMs += double(m.bufferMs);
            totals[i].driftPpm += double(m.driftPpm);
            ++totals[i].primedBlocks;
        }
    }
}

void summarise(const LiveMix& mix, const std::vector<MicTotals>& totals, RenderSummary& summary)
{
    summary.mics.clear();
    for (size_t i = 0; i < mix.channels.size(); ++i) {
        const MicTotals& t = totals[i];
        RenderSummary::Mic m;
        m.dominantBlocks = t.dominantBlocks;
        m.meanDominantShare = t.dominantBlocks > 0 ? t.dominantShare / static_cast<double>(t.dominantBlocks) : 0.0;
        m.balanceDb = mix.mixBus.automixer.balanceDb[i];
        m.lostFrames = mix.channels[i]->lostFrames.load(std::memory_order_relaxed);
        m.droppedFrames = mix.channels[i]->droppedFrames.load(std::memory_order_relaxed);
        if (t.primedBlocks > 0) {
            m.meanBufferMs = t.bufferMs / static_cast<double>(t.primedBlocks);
            m.meanDriftPpm = t.driftPpm / static_cast<double>(t.primedBlocks);
        }
        summary.mics.push_back(m);
    }
    summary.levellerGainDb = mix.mixBus.leveller.gainDb;
}

}  // namespace

bool renderMix(const std::vector<std::vector<float>>& inputs, const RenderSettings& settings,
               const RenderCallbacks& callbacks, std::vector<float>& mix, RenderSummary& summary, std::string& error)
{
    if (const char* problem = settingsError(settings, inputs.size())) {
        error = problem;
        return false;
    }
    summary = RenderSummary{};
    summary.alignMs.assign(inputs.size(), 0.0f);
    for (size_t i = 0; i < inputs.size() && i < settings.alignMs.size(); ++i) {
        summary.alignMs[i] = alignMsForFrames(alignFramesForMs(settings.alignMs[i]));
    }
    if (settings.autoAlign && !measureAlignment(inputs, settings, summary, error)) return false;

    Simulation simulation(inputs, settings.driftPpm);
    if (!simulation.start(requestFor(settings, inputs.size()), summary.alignMs, error)) return false;

    size_t longest = 0;
    for (const auto& track : inputs) longest = std::max(longest, track.size());
    const uint64_t blocks = (longest + kRingTargetFrames + kBlockFrames - 1) / kBlockFrames;
    mix.assign(blocks * kBlockFrames, 0.0f);
    std::vector<MicTotals> totals(inputs.size());
    const uint64_t progressStep = std::max<uint64_t>(1, blocks / 200);
    for (uint64_t b = 0; b < blocks; ++b) {
        float* out = mix.data() + b * kBlockFrames;
        simulation.step(out);
        for (uint32_t j = 0; j < kBlockFrames; ++j) summary.mixPeak = std::max(summary.mixPeak, std::fabs(out[j]));
        const BlockReport report = reportBlock(simulation.live(), b);
        addToTotals(report, totals);
        if (callbacks.onBlock) callbacks.onBlock(report);
        if (callbacks.onProgress && b % progressStep == 0) callbacks.onProgress(static_cast<double>(b) / static_cast<double>(blocks));
    }
    if (callbacks.onProgress) callbacks.onProgress(1.0);
    summarise(simulation.live(), totals, summary);
    return true;
}
