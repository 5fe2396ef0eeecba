// Runs on the output device's thread; never allocates, locks or waits.
#include "meters.h"

#include <algorithm>
#include <cmath>

namespace {
// Turns each block's automixer results and finished output into smoothed figures for the main
// thread. The running values stay in the audio thread's own fields and only copies go to the
// atomics, so a reader may pair one block's level with another's peak. Smoothing advances per
// call, not by elapsed time.
constexpr float kLevelSmoothing = 0.3f;
// A held peak of 0.5 reads 0.45, then 0.405 on the following calls, until a louder block replaces
// it.
constexpr float kPeakDecay = 0.9f;
}  // namespace

// Each mic's meter shows what it adds to the mix after its gain, priming mics included (they read 0).
void updateMicMeters(LiveMix& mix)
{
    const Automixer& a = mix.playback.mixBus.automixer;
    // Checking gain alone covers the other automixer arrays, since configure gives them all the
    // same length.
    const size_t mics = std::min(mix.channels.size(), a.gain.size());
    for (size_t i = 0; i < mics; ++i) {
        MicPlayback& playback = mix.channels[i]->playback;
        MicPublished& published = mix.channels[i]->published;
        // From rest, a steady 0.1 reads 0.03 after one call and 0.051 after two.
        playback.levelAverage += (std::sqrt(a.power[i]) * a.gain[i] - playback.levelAverage) * kLevelSmoothing;
        playback.peakHold = std::max(playback.peakHold * kPeakDecay, a.peak[i] * a.gain[i]);
        published.level.store(playback.levelAverage, std::memory_order_relaxed);
        published.peak.store(playback.peakHold, std::memory_order_relaxed);
        published.share.store(a.share[i], std::memory_order_relaxed);
        published.balanceDb.store(a.balanceDb[i], std::memory_order_relaxed);
    }
}

// Nothing non-finite or beyond full scale leaves the program, whatever happened upstream.
void clampAndMeterOutput(LiveMix& mix, float* output, uint32_t frameCount)
{
    // Dividing by zero frames would give NaN, which the running average would then keep.
    if (frameCount == 0) return;
    double sumOfSquares = 0.0;
    float peak = 0.0f;
    for (uint32_t i = 0; i < frameCount; ++i) {
        float x = output[i];
        // Tested first because NaN fails both comparisons below and would pass through; an
        // infinity becomes silence, not full scale.
        if (!std::isfinite(x)) {
            x = 0.0f;
        } else if (x > 1.0f) {
            x = 1.0f;
        } else if (x < -1.0f) {
            x = -1.0f;
        }
        output[i] = x;
        sumOfSquares += static_cast<double>(x) * static_cast<double>(x);
        const float magnitude = std::fabs(x);
        if (magnitude > peak) peak = magnitude;
    }
    const auto rms = static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(frameCount)));
    mix.playback.mixRmsAverage += (rms - mix.playback.mixRmsAverage) * kLevelSmoothing;
    mix.playback.mixPeakHold = std::max(mix.playback.mixPeakHold * kPeakDecay, peak);
    mix.meters.level.store(mix.playback.mixRmsAverage, std::memory_order_relaxed);
    mix.meters.peak.store(mix.playback.mixPeakHold, std::memory_order_relaxed);
    mix.meters.loudnessDb.store(mix.playback.mixBus.leveller.gainDb, std::memory_order_relaxed);
}
