// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include "sound_options.h"

#include <array>
#include <cstdint>

struct LoudnessLeveller {
    float gainDb = 0.0f;        // gain applied now
    float targetGainDb = 0.0f;  // -12..+15.6 dB
    float loudnessDb = 0.0f;    // learned loudness of the mix
    int32_t loudnessCount = 0;  // learning updates, counting stops at 100
};

inline constexpr int kLimiterWindow = 120;  // look-ahead window and delay, 2.5 ms

struct PeakLimiter {
    std::array<float, kLimiterWindow> delayLine{};
    std::array<float, kLimiterWindow> peakRing{};
    std::array<float, kLimiterWindow> gainRing{};
    double gainSum = kLimiterWindow;
    int32_t position = 0;
    float gain = 1.0f;
    float release = 0.0f;  // per-sample coefficient, set once at construction

    // Work arrays for the per-sample maximum of the 120 peakRing entries, found for a whole chunk at
    // once instead of by a rescan per sample (van Herk / Gil-Werman: per-block running maxima from
    // both ends). Same values as the rescan: a NaN magnitude never counts, as in `v > pk`.
    static constexpr int32_t kMaxChunk = 480;
    static constexpr int32_t kMagnitudeSpan = 5 * kLimiterWindow;  // 119 earlier + 480 new, in whole windows
    std::array<float, kMagnitudeSpan> magnitudes{};
    std::array<float, kMagnitudeSpan> prefixMax{};
    std::array<float, kMagnitudeSpan> suffixMax{};
    std::array<float, kMaxChunk> windowPeaks{};

    // Audio thread: limits count samples in place (output delayed by kLimiterWindow - 1 samples).
    void process(float* samples, uint32_t count);
};

inline constexpr float kLimiterCeiling = 0.891251f;      // -1 dBFS
inline constexpr float kLimiterRelease = 0.99965286f;    // e^(-1/2880): 60 ms

// Audio thread: the loudness leveller, then the look-ahead limiter, on `buffer` in place, a block
// at a time. voicedBlocks: the automixer's count of blocks in a row in which any mic had voice.
void levelAndLimit(LoudnessLeveller& leveller, PeakLimiter& limiter, const SoundOptions& options,
                   int32_t voicedBlocks, float* buffer, uint32_t frameCount);
