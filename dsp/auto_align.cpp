// Main thread only: preparing, analysing and releasing the Auto-Align recordings.
// Allocates; the playback thread sees the recordings only through autoAlign.state.
#include "auto_align.h"

#include "delay_estimate.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace {

constexpr uint32_t kMaxLagFrames = kMaxAlignDelayFrames;  // the most an alignment delay can make up
constexpr uint32_t kAnalysisRate = kSampleRate;

constexpr double kSilentRms = 1e-9;

bool tooQuiet(double rms) { return rms <= kSilentRms || 20.0 * std::log10(rms) < -45.0; }

AutoAlignOutcome noMatch(size_t micNumber, const DelayEstimate& e)
{
    AutoAlignOutcome outcome;
    if (e.windows == 0)
        outcome.result = AutoAlignResult::heardNothing;
    else if (tooQuiet(e.otherRms) || tooQuiet(e.referenceRms))
        outcome.result = AutoAlignResult::tooQuiet;
    else
        outcome.result = AutoAlignResult::noMatch;
    outcome.micNumber = micNumber;
    outcome.match = e;
    return outcome;
}

// Measures every mic against mic 1 and, when all of them match, sets the new delays.
void alignChannels(LiveMix& mix)
{
    const size_t micCount = mix.channels.size();
    const float* reference = mix.channels[0]->autoAlign.recording.data();
    // The delays in force were already in the recordings: take them out again so that lag[j] is the
    // mic's own offset and a second run keeps the alignment instead of measuring it away.
    std::vector<double> lags;
    lags.reserve(micCount);
    lags.push_back(-static_cast<double>(mix.channels[0]->alignDelaySamples.load(std::memory_order_relaxed)));
    AutoAlignOutcome aligned;
    aligned.result = AutoAlignResult::aligned;
    aligned.worstPeak = 1.0;
    aligned.worstMargin = 1e9;
    for (size_t i = 1; i < micCount; ++i) {
        const InputChannel& channel = *mix.channels[i];
        const DelayEstimate e = estimateDelay(reference, channel.autoAlign.recording.data(),
                                              mix.autoAlign.targetFrames, kMaxLagFrames, kAnalysisRate);
        if (!e.found) {
            mix.autoAlign.outcome = noMatch(i + 1, e);
            return;
        }
        lags.push_back(e.lagSamples - static_cast<double>(channel.alignDelaySamples.load(std::memory_order_relaxed)));
        aligned.worstPeak = std::min(aligned.worstPeak, e.peak);
        aligned.worstMargin = std::min(aligned.worstMargin, e.margin);
    }

    // The latest mic gets no delay; every earlier one is held back by the difference.
    const double latest = *std::max_element(lags.begin(), lags.end());
    std::vector<uint32_t> delays(micCount);
    aligned.delaysMs.reserve(micCount);
    for (size_t j = 0; j < micCount; ++j) {
        const double frames = std::floor(std::max(0.0, latest - lags[j]) + 0.5);
        delays[j] = static_cast<uint32_t>(std::min(frames, static_cast<double>(kMaxAlignDelayFrames)));
        aligned.delaysMs.push_back(static_cast<double>(delays[j]) * 1000.0 / static_cast<double>(kAnalysisRate));
    }

    // Nothing below allocates, so a failure above leaves every delay as it was.
    for (size_t j = 0; j < micCount; ++j) mix.channels[j]->alignDelaySamples.store(delays[j], std::memory_order_relaxed);
    mix.autoAlign.outcome = std::move(aligned);
}

}  // namespace

bool prepareAutoAlignRecording(LiveMix& mix)
{
    try {
        for (auto& channel : mix.channels) channel->autoAlign.recording.assign(kAutoAlignFrames, 0.0f);
    } catch (const std::bad_alloc&) {
        releaseAutoAlignRecordings(mix);
        return false;
    }
    mix.autoAlign.targetFrames = kAutoAlignFrames;
    mix.autoAlign.recordedFrames = 0;
    mix.autoAlign.progressFrames.store(0, std::memory_order_relaxed);
    mix.autoAlign.interrupted.store(false, std::memory_order_relaxed);
    mix.autoAlign.outcome = {};
    // Last, so the playback thread sees the zeroed buffers and counters before it records.
    mix.autoAlign.state.store(static_cast<uint32_t>(AutoAlignState::Recording), std::memory_order_release);
    return true;
}

static AutoAlignOutcome outcomeOf(AutoAlignResult result)
{
    AutoAlignOutcome outcome;
    outcome.result = result;
    return outcome;
}

void analyseAutoAlign(LiveMix& mix)
{
    if (mix.autoAlign.interrupted.load(std::memory_order_acquire)) {
        mix.autoAlign.outcome = outcomeOf(AutoAlignResult::droppedOut);
        return;
    }
    if (mix.channels.size() < 2 || mix.autoAlign.targetFrames == 0) {
        mix.autoAlign.outcome = outcomeOf(AutoAlignResult::micsChanged);
        return;
    }
    for (const auto& channel : mix.channels) {
        if (channel->autoAlign.recording.size() < mix.autoAlign.targetFrames) {
            mix.autoAlign.outcome = outcomeOf(AutoAlignResult::didntFinish);
            return;
        }
    }
    try {
        alignChannels(mix);
    } catch (const std::bad_alloc&) {
        mix.autoAlign.outcome = outcomeOf(AutoAlignResult::outOfMemory);
    }
}

void releaseAutoAlignRecordings(LiveMix& mix)
{
    for (auto& channel : mix.channels) std::vector<float>().swap(channel->autoAlign.recording);
}
