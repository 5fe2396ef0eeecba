#include "offline_render.h"

#include "alignment_delay.h"
#include "audio_format.h"
#include "auto_align.h"
#include "capture_path.h"
#include "engine_texts.h"
#include "graph_cycle.h"
#include "live_mix_setup.h"
#include "mix_loudness.h"
#include "playback_path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>

namespace {

// [SECTION] The simulated clock

constexpr uint64_t kTailBlocks = kRingTargetFrames / kBlockFrames;  // a track's last frames are heard this much later

// Rounds up, so a part block counts as a whole one: with 480-frame blocks, 480 frames take 1, 481
// take 2 and none take 0.
uint64_t blocksFor(uint64_t frames) { return (frames + kBlockFrames - 1) / kBlockFrames; }

// Where every clock is exact (no drift, no stall) the mix runs as on a graph, in cycles of a block
// (graph_cycle.h): every track is read at exactly rate 1, with no fill to steer, and its frame k is
// mixed at frame k plus its delay, so the tracks a session recorded mix again on the blocks they
// were mixed on. Otherwise the devices' path runs on the simulated clock, as described above.
bool clocksAreExact(const RenderSettings& settings)
{
    return settings.stalls.empty() &&
           std::all_of(settings.mics.begin(), settings.mics.end(), [](const RenderSettings::Mic& m) { return m.driftPpm == 0.0; });
}

// One live mix fed from the tracks on the simulated clock. Tracks end in silence: their captures
// go on delivering zeros, as a mic in a quiet room would.
class Simulation {
public:
    Simulation(const RenderSettings& settings, size_t micCount)
        : readers(micCount), tracks(micCount), capturedBlocks(micCount, 0), captureBlock(kBlockFrames),
          stalls(settings.stalls), exactClock(clocksAreExact(settings)), mix(std::make_unique<LiveMix>())
    {
        for (size_t i = 0; i < micCount; ++i) {
            clockRates.push_back(1.0 + (i < settings.mics.size() ? settings.mics[i].driftPpm : 0.0) * 1e-6);
        }
        if (exactClock) {
            cycleBlocks.assign(micCount, std::vector<float>(kBlockFrames, 0.0f));
            for (auto& block : cycleBlocks) cycleInputs.push_back(block.data());
        }
    }
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;
    ~Simulation() { releaseLiveMix(*mix); }

    bool start(const std::vector<TrackSource>& sources, const MixRequest& request, std::string& error)
    {
        for (size_t i = 0; i < readers.size(); ++i) {
            if (!readers[i].open(sources[i], error)) return false;
        }
        const PrepareFailure failure = prepareLiveMix(*mix, request, exactClock ? kGraphRingFrames : kRingFrames);
        if (failure != PrepareFailure::none) {
            error = prepareFailureText(failure);
            return false;
        }
        if (exactClock) return leadIn(error);
        return true;
    }

    // The output's next block, after every capture block that is due at or before it. False with a
    // message when a track can't be decoded.
    bool step(float* out, std::string& error)
    {
        if (exactClock) return cycle(out, error);
        for (size_t i = 0; i < readers.size(); ++i) {
            while (static_cast<double>(capturedBlocks[i]) <= static_cast<double>(outputBlocks) * clockRates[i]) {
                if (!deliver(i, error)) return false;
            }
        }
        renderPlayback(*mix, out, kBlockFrames);
        ++outputBlocks;
        return true;
    }

    // Every track has ended and its last frames have been heard.
    bool finished() const
    {
        return std::all_of(tracks.begin(), tracks.end(), [&](const Track& t) { return t.ended && outputBlocks >= t.heardBy; });
    }

    bool allPrimed() const
    {
        return std::all_of(mix->channels.begin(), mix->channels.end(),
                           [](const auto& channel) { return channel->playback.primed; });
    }

    LiveMix& live() { return *mix; }

private:
    // `frames` counts decoded audio only, not the zeros that follow it.
    struct Track {
        uint64_t frames = 0;
        bool ended = false;
        uint64_t heardBy = 0;  // output blocks after which its last frame has left the ring
    };

    // Up to `count` frames of the track into destination, zeros after its end.
    bool readTrack(size_t mic, float* destination, uint32_t count, std::string& error)
    {
        Track& track = tracks[mic];
        uint32_t got = 0;
        if (!track.ended) {
            if (!readers[mic].read(destination, count, got, error)) return false;
            track.frames += got;
            if (got < count) {
                track.ended = true;
                track.heardBy = exactClock ? heardOnExactClock(mic)
                                           : std::max(blocksFor(track.frames) + kTailBlocks, outputBlocks + kTailBlocks);
                readers[mic].close();
            }
        }
        std::fill(destination + got, destination + count, 0.0f);
        return true;
    }

    bool deliver(size_t mic, std::string& error)
    {
        if (!readTrack(mic, captureBlock.data(), kBlockFrames, error)) return false;
        if (!stalled(mic)) writeCapture(*mix->channels[mic], captureBlock.data(), kBlockFrames);
        ++capturedBlocks[mic];
        return true;
    }

    // The track's last frame reaches the mix's end at its delay plus the path's own latency
    // (noise removal, limiter), less the read delay the lead-in took away.
    uint64_t heardOnExactClock(size_t mic) const
    {
        const uint64_t latency = graphPathLatencyFrames(*mix, kBlockFrames) - kGraphReadDelayFrames;
        const uint64_t delay = mix->channels[mic]->playback.graphAlignFrames;
        return std::max(blocksFor(tracks[mic].frames + delay + latency), outputBlocks);
    }

    bool leadIn(std::string& error)
    {
        prepareGraphCycle(*mix);
        std::array<float, kGraphReadDelayFrames> ahead{};
        for (size_t i = 0; i < readers.size(); ++i) {
            InputChannel& channel = *mix->channels[i];
            if (!readTrack(i, ahead.data(), graphLeadInFrames(channel), error)) return false;
            leadInWithoutReadDelay(channel, ahead.data());
        }
        return true;
    }

    // One graph cycle of a block: every track's next block in, the mix's block out.
    bool cycle(float* out, std::string& error)
    {
        for (size_t i = 0; i < readers.size(); ++i) {
            if (!readTrack(i, cycleBlocks[i].data(), kBlockFrames, error)) return false;
        }
        const GraphCycleClock clock{outputBlocks * kBlockFrames, kBlockFrames, 1, 0};
        runGraphCycle(*mix, cycleInputs.data(), out, clock);
        ++outputBlocks;
        return true;
    }

    bool stalled(size_t mic) const
    {
        // Converts the mic's block count to seconds on the output clock. At rate 1 with 10 ms
        // blocks, a stall of 0.5 s from 1 s drops blocks 100 to 149; block 150 gets through
        // because the end is excluded.
        const double seconds = static_cast<double>(capturedBlocks[mic] * kBlockFrames) / (kSampleRate * clockRates[mic]);
        return std::any_of(stalls.begin(), stalls.end(), [&](const RenderSettings::Stall& s) {
            return s.mic == mic && seconds >= s.startSeconds && seconds < s.startSeconds + s.seconds;
        });
    }

    std::vector<TrackReader> readers;
    std::vector<Track> tracks;
    std::vector<double> clockRates;
    std::vector<uint64_t> capturedBlocks;
    uint64_t outputBlocks = 0;
    std::vector<float> captureBlock;
    std::vector<RenderSettings::Stall> stalls;
    bool exactClock = false;
    std::vector<std::vector<float>> cycleBlocks;  // on the exact clock: each track's block of the cycle
    std::vector<const float*> cycleInputs;
    std::unique_ptr<LiveMix> mix;
};

// Mic i on capture i; the delays are the ones the render uses (the settings' or Auto-Align's).
MixRequest requestFor(const RenderSettings& settings, const std::vector<float>& alignMs)
{
    MixRequest request;
    for (size_t i = 0; i < alignMs.size(); ++i) {
        MixMic mic{static_cast<int32_t>(i), i < settings.mics.size() ? settings.mics[i].options : MicOptions{}};
        mic.options.alignMs = alignMs[i];
        request.mics.push_back(mic);
    }
    request.outputIndex = 0;
    request.sound = settings.sound;
    return request;
}

// What the engine would refuse, in its words.
const char* settingsError(const RenderSettings& settings, size_t micCount)
{
    if (micCount == 0) return engine_texts::kPickAMic;
    return soundFaultText(soundFault(settings.sound, settings.mics));
}

// Auto-Align as the engine runs it: record 6 s once every mic is primed, then analyse. Leaves the
// delays to render with in the summary (unchanged when the run fails).
bool measureAlignment(const std::vector<TrackSource>& tracks, const RenderSettings& settings, RenderSummary& summary,
                      std::string& error)
{
    if (tracks.size() < 2) {
        summary.autoAlignMessage = engine_texts::kNeedTwoMics;
        return true;
    }
    Simulation simulation(settings, tracks.size());
    if (!simulation.start(tracks, requestFor(settings, summary.alignMs), error)) return false;
    std::vector<float> block(kBlockFrames);
    // Priming takes the ring target plus the largest delay; a second is plenty.
    for (int i = 0; i < 100 && !simulation.allPrimed(); ++i) {
        if (!simulation.step(block.data(), error)) return false;
    }
    LiveMix& mix = simulation.live();
    if (!prepareAutoAlignRecording(mix)) throw std::bad_alloc();
    const uint64_t recordingBlocks = kAutoAlignFrames / kBlockFrames;
    for (uint64_t i = 0; i < recordingBlocks + 1 &&
                         mix.autoAlign.state.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Recorded);
         ++i) {
        if (!simulation.step(block.data(), error)) return false;
    }
    analyseAutoAlign(mix);
    releaseAutoAlignRecordings(mix);
    summary.autoAlignMessage = autoAlignText(mix.autoAlign.outcome);
    summary.autoAligned = mix.autoAlign.outcome.succeeded();
    if (summary.autoAligned) {
        for (size_t i = 0; i < mix.channels.size(); ++i) {
            summary.alignMs[i] = alignMsForFrames(mix.channels[i]->alignDelaySamples.load(std::memory_order_relaxed));
        }
    }
    return true;
}

// [SECTION] Figures

// A mic's talker dominates a block when its power is 10 dB above every other mic's and above -50 dB.
bool dominates(const Automixer& automixer, size_t mic)
{
    const float power = automixer.power[mic];
    // Written as a negated comparison so that a NaN power doesn't count as dominant.
    if (!(power > 1e-5f)) return false;
    for (size_t j = 0; j < automixer.power.size(); ++j) {
        // A factor of 10 in power is 10 dB: 0.03 dominates 0.002 but not 0.004. At most one mic
        // can pass in a block, and a lone mic needs only the floor above.
        if (j != mic && !(power >= 10.0f * automixer.power[j])) return false;
    }
    return true;
}

// Sums over the render, which summarise() divides by the matching block count.
// underrunSilenceFrames is a running total that reportBlock keeps itself.
struct MicTotals {
    double dominantShare = 0.0;
    uint64_t dominantBlocks = 0;
    double bufferMs = 0.0;
    double driftPpm = 0.0;
    uint64_t primedBlocks = 0;
    uint64_t underrunSilenceFrames = 0;
};

BlockReport reportBlock(const LiveMix& mix, uint64_t block, std::vector<MicTotals>& totals)
{
    BlockReport report;
    report.block = block;
    const Automixer& automixer = mix.playback.mixBus.automixer;
    constexpr auto relaxed = std::memory_order_relaxed;
    for (size_t i = 0; i < mix.channels.size(); ++i) {
        const MicPlayback& playback = mix.channels[i]->playback;
        const MicPublished& published = mix.channels[i]->published;
        const uint64_t underruns = published.underruns.load(relaxed);
        // A mic still priming after it had been primed is a hole in the mix.
        if (!playback.primed && underruns > 0) totals[i].underrunSilenceFrames += kBlockFrames;
        report.mics.push_back({automixer.share[i], automixer.gain[i], automixer.balanceDb[i], playback.voiceProbability,
                               published.bufferMs.load(relaxed), published.driftPpm.load(relaxed),
                               published.lostFrames.load(relaxed), published.droppedFrames.load(relaxed), underruns,
                               totals[i].underrunSilenceFrames, playback.primed, dominates(automixer, i)});
    }
    report.levellerGainDb = mix.playback.mixBus.leveller.gainDb;
    report.mixLevel = mix.meters.level.load(relaxed);
    report.mixPeak = mix.meters.peak.load(relaxed);
    return report;
}

void addToTotals(const BlockReport& report, std::vector<MicTotals>& totals)
{
    for (size_t i = 0; i < report.mics.size(); ++i) {
        const BlockReport::Mic& m = report.mics[i];
        if (m.dominant) {
            totals[i].dominantShare += double(m.share);
            ++totals[i].dominantBlocks;
        }
        // Buffer and drift are averaged over primed blocks only, so time spent priming doesn't
        // pull the means down.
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
        m.balanceDb = mix.playback.mixBus.automixer.balanceDb[i];
        m.lostFrames = mix.channels[i]->published.lostFrames.load(std::memory_order_relaxed);
        m.droppedFrames = mix.channels[i]->published.droppedFrames.load(std::memory_order_relaxed);
        m.underruns = mix.channels[i]->published.underruns.load(std::memory_order_relaxed);
        m.underrunSilenceFrames = t.underrunSilenceFrames;
        if (t.primedBlocks > 0) {
            m.meanBufferMs = t.bufferMs / static_cast<double>(t.primedBlocks);
            m.meanDriftPpm = t.driftPpm / static_cast<double>(t.primedBlocks);
        }
        summary.mics.push_back(m);
    }
    summary.levellerGainDb = mix.playback.mixBus.leveller.gainDb;
}

// [SECTION] The render

// The integrated loudness can only change when a 400 ms gating block completes, every 100 ms.
constexpr uint64_t kBlocksPerGatingStep = 10;

bool renderOrThrow(const std::vector<TrackSource>& tracks, const RenderSettings& settings,
                   const RenderCallbacks& callbacks, RenderSummary& summary, std::string& error)
{
    if (const char* problem = settingsError(settings, tracks.size())) {
        error = problem;
        return false;
    }
    summary = RenderSummary{};
    summary.alignMs.assign(tracks.size(), 0.0f);
    for (size_t i = 0; i < tracks.size() && i < settings.mics.size(); ++i) {
        summary.alignMs[i] = alignMsForFrames(alignFramesForMs(settings.mics[i].options.alignMs));
    }
    if (settings.autoAlign && !measureAlignment(tracks, settings, summary, error)) return false;

    Simulation simulation(settings, tracks.size());
    if (!simulation.start(tracks, requestFor(settings, summary.alignMs), error)) return false;
    MixLoudness loudness;
    double loudnessLufs = loudness.integratedLufs();
    std::vector<MicTotals> totals(tracks.size());
    std::vector<float> out(kBlockFrames);
    constexpr uint64_t kProgressBlocks = 1000;
    uint64_t b = 0;
    for (; !simulation.finished(); ++b) {
        if (callbacks.shouldStop && callbacks.shouldStop()) {
            error = kRenderStopped;
            return false;
        }
        if (!simulation.step(out.data(), error)) return false;
        loudness.add(out.data(), kBlockFrames);
        if ((b + 1) % kBlocksPerGatingStep == 0) loudnessLufs = loudness.integratedLufs();
        for (float x : out) summary.mixPeak = std::max(summary.mixPeak, std::fabs(x));
        if (callbacks.onMix && !callbacks.onMix(out.data(), kBlockFrames, error)) return false;
        BlockReport report = reportBlock(simulation.live(), b, totals);
        report.mixLoudnessLufs = loudnessLufs;
        addToTotals(report, totals);
        if (callbacks.onBlock) callbacks.onBlock(report);
        if (callbacks.onProgress && b % kProgressBlocks == 0) {
            callbacks.onProgress(static_cast<double>(b * kBlockFrames) / kSampleRate);
        }
    }
    summarise(simulation.live(), totals, summary);
    summary.mixFrames = b * kBlockFrames;
    summary.mixLoudnessLufs = loudness.integratedLufs();
    return true;
}

}  // namespace

bool renderMix(const std::vector<TrackSource>& tracks, const RenderSettings& settings, const RenderCallbacks& callbacks,
               RenderSummary& summary, std::string& error)
{
    try {
        return renderOrThrow(tracks, settings, callbacks, summary, error);
    } catch (const std::bad_alloc&) {
        error = engine_texts::kOutOfMemory;
        return false;
    }
}
