// Main thread only: preparing, analysing and releasing the Auto-Align recordings.
// Allocates; the playback thread sees the recordings only through autoAlignState.
#include "auto_align.h"

#include "delay_estimate.h"
#include "dsp_texts.h"
#include "platform_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr uint32_t kMaxLagFrames = kMaxAlignDelayFrames;  // the most an alignment delay can make up
constexpr uint32_t kAnalysisRate = 48000;

// Fixed notation; the program never changes LC_NUMERIC, so the decimal point is always '.'.
std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

constexpr double kSilentRms = 1e-9;

double dbfs(double rms) { return rms > kSilentRms ? 20.0 * std::log10(rms) : -99.0; }

bool tooQuiet(double rms) { return rms <= kSilentRms || 20.0 * std::log10(rms) < -45.0; }

std::string failureMessage(size_t micNumber, const DelayEstimate& e)
{
    std::string message;
    if (e.windows == 0)
        message = dsp_texts::kAlignHeardNothing;
    else if (tooQuiet(e.otherRms) || tooQuiet(e.referenceRms))
        message = text(texts::kAutoAlignTooQuiet);
    else
        message = "Auto-Align couldn't match mic " + std::to_string(micNumber) +
                  " to mic 1. Talk steadily, closer to both mics, and try again.";
    message += " (peak " + fixed(e.peak, 3) + ", margin " + fixed(e.margin, 2) + "x, levels " +
               fixed(dbfs(e.referenceRms), 1) + "/" + fixed(dbfs(e.otherRms), 1) + " dBFS, " +
               std::to_string(e.windows) + " windows)";
    return message;
}

// Measures every mic against mic 1 and, when all of them match, sets the new delays.
void alignChannels(LiveMix& mix)
{
    const size_t micCount = mix.channels.size();
    const float* reference = mix.channels[0]->alignRecording.data();
    // The delays in force were already in the recordings: take them out again so that lag[j] is the
    // mic's own offset and a second run keeps the alignment instead of measuring it away.
    std::vector<double> lags;
    lags.reserve(micCount);
    lags.push_back(-static_cast<double>(mix.channels[0]->alignDelaySamples.load(std::memory_order_relaxed)));
    double worstPeak = 1.0;
    double worstMargin = 1e9;
    for (size_t i = 1; i < micCount; ++i) {
        const InputChannel& channel = *mix.channels[i];
        const DelayEstimate e = estimateDelay(reference, channel.alignRecording.data(), mix.autoAlignTargetFrames,
                                              kMaxLagFrames, kAnalysisRate);
        if (!e.found) {
            mix.autoAlignMessage = failureMessage(i + 1, e);
            return;
        }
        lags.push_back(e.lagSamples - static_cast<double>(channel.alignDelaySamples.load(std::memory_order_relaxed)));
        worstPeak = std::min(worstPeak, e.peak);
        worstMargin = std::min(worstMargin, e.margin);
    }

    // The latest mic gets no delay; every earlier one is held back by the difference.
    const double latest = *std::max_element(lags.begin(), lags.end());
    std::vector<uint32_t> delays(micCount);
    std::string message = "Aligned:";
    for (size_t j = 0; j < micCount; ++j) {
        const double frames = std::floor(std::max(0.0, latest - lags[j]) + 0.5);
        delays[j] = static_cast<uint32_t>(std::min(frames, static_cast<double>(kMaxAlignDelayFrames)));
        message += " mic " + std::to_string(j + 1) + " +" +
                   fixed(static_cast<double>(delays[j]) * 1000.0 / static_cast<double>(kAnalysisRate), 2) + " ms";
    }
    message += " (peak " + fixed(worstPeak, 3) + ", margin " + fixed(worstMargin, 2) + "x)";

    // Nothing below allocates, so a failure above leaves every delay as it was.
    for (size_t j = 0; j < micCount; ++j) mix.channels[j]->alignDelaySamples.store(delays[j], std::memory_order_relaxed);
    mix.autoAlignMessage = std::move(message);
    mix.autoAlignSucceeded = true;
}

}  // namespace

bool prepareAutoAlignRecording(LiveMix& mix)
{
    try {
        for (auto& channel : mix.channels) channel->alignRecording.assign(kAutoAlignFrames, 0.0f);
    } catch (const std::bad_alloc&) {
        releaseAutoAlignRecordings(mix);
        return false;
    }
    mix.autoAlignTargetFrames = kAutoAlignFrames;
    mix.autoAlignRecordedFrames = 0;
    mix.autoAlignProgressFrames.store(0, std::memory_order_relaxed);
    mix.autoAlignInterrupted.store(false, std::memory_order_relaxed);
    mix.autoAlignSucceeded = false;
    mix.autoAlignMessage.clear();
    // Last, so the playback thread sees the zeroed buffers and counters before it records.
    mix.autoAlignState.store(static_cast<uint32_t>(AutoAlignState::Recording), std::memory_order_release);
    return true;
}

void analyseAutoAlign(LiveMix& mix)
{
    mix.autoAlignSucceeded = false;
    if (mix.autoAlignInterrupted.load(std::memory_order_acquire)) {
        mix.autoAlignMessage = dsp_texts::kAlignDroppedOut;
        return;
    }
    if (mix.channels.size() < 2 || mix.autoAlignTargetFrames == 0) {
        mix.autoAlignMessage = dsp_texts::kAlignMicsChanged;
        return;
    }
    for (const auto& channel : mix.channels) {
        if (channel->alignRecording.size() < mix.autoAlignTargetFrames) {
            mix.autoAlignMessage = dsp_texts::kAlignDidntFinish;
            return;
        }
    }
    try {
        alignChannels(mix);
    } catch (const std::bad_alloc&) {
        mix.autoAlignSucceeded = false;
        mix.autoAlignMessage = dsp_texts::kOutOfMemory;
    }
}

void releaseAutoAlignRecordings(LiveMix& mix)
{
    for (auto& channel : mix.channels) std::vector<float>().swap(channel->alignRecording);
}
