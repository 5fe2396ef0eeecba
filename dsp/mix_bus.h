// Runs on the audio thread (mixBlock, levelAndLimit); configure() allocates and runs on the main
// thread only while no device of the mix runs.
#pragma once

#include "sound_options.h"

#include <array>
#include <cstdint>
#include <vector>

// Gain sharing: each mic's gain follows its share of the voice energy; Σ gain² = 1 before balance.
struct Automixer {
    std::vector<float> power;            // mean square of the mic's last block
    std::vector<float> peak;             // largest magnitude in the mic's last block
    std::vector<float> voiceHold;        // voice probability held with decay
    std::vector<float> smoothedPower;    // smoothed, voice-weighted power
    std::vector<float> share;            // 0..1, all shares sum to 1
    std::vector<float> gain;             // gain reached at the end of the last block
    std::vector<float> learnedLevelDb;   // learned talker level
    std::vector<int32_t> learnCount;     // learning updates, up to 300
    std::vector<float> balanceTargetDb;  // balance correction wanted now
    std::vector<float> balanceDb;        // balance correction applied
    std::vector<int32_t> voiceRun;       // consecutive blocks with voice
    std::vector<uint8_t> invalid;        // the last block's sum of squares was not finite
    int32_t voicedBlocks = 0;            // consecutive blocks in which any mic had voice
    bool anyVoice = false;
};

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

// The mix-wide state of a live mix; configure() puts all three stages into their starting state.
struct MixBus {
    // With noise removal the mics' voice probabilities decide what is voice; the extra pass on the
    // mix isn't the bus's.
    SoundOptions options;
    int32_t micCount = 0;
    Automixer automixer;
    LoudnessLeveller leveller;
    PeakLimiter limiter;

    MixBus();

    // Main thread, no device running: sizes the per-mic arrays for max(0, micCount) mics.
    void configure(int32_t micCount, const SoundOptions& options);

    // Audio thread: mixes the mics' blocks into out[0..n), n = 1..480.
    void mixBlock(float* const* blockPointers, const uint32_t* blockLengths,
                  const float* voiceProbabilities, float* out, int32_t n);
    // Audio thread: loudness leveller and look-ahead limiter, in place.
    void levelAndLimit(float* buffer, uint32_t frameCount);
};

inline constexpr float kLimiterCeiling = 0.891251f;      // -1 dBFS
inline constexpr float kLimiterRelease = 0.99965286f;    // e^(-1/2880): 60 ms
