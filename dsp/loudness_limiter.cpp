// Runs on the output device's thread; never allocates, locks or waits.
#include "loudness_limiter.h"

#include "audio_format.h"
#include "portable_math.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kLoudnessFloor = 1e-24f;
constexpr float kLearnAboveDb = -55.0f;
constexpr int32_t kLearnAfterVoicedBlocks = 9;  // more than 9: ten voiced blocks in a row
constexpr int32_t kLoudnessMeanCount = 100;
constexpr float kLouderRate = 0.0246900916f;    // 1 - e^(-1/40)
constexpr float kQuieterRate = 0.0033277869f;   // 1 - e^(-1/300)
constexpr float kMinGainDb = -12.0f;
constexpr float kMaxGainDb = 15.6f;
constexpr float kGainStepDb = 0.3f;             // per chunk

// [SECTION] Loudness leveller

float meanSquare(const float* samples, uint32_t count)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(samples[i]);
        sum += x * x;
    }
    return static_cast<float>(sum / static_cast<double>(count));
}

// Learns the mix's loudness only while someone talks, and steps the gain toward the target at a
// rate too slow to hear.
float nextGainDb(LoudnessLeveller& leveller, const SoundOptions& options, int32_t voicedBlocks,
                 const float* chunk, uint32_t length)
{
    if (!options.evenLoudness) {
        leveller.targetGainDb = 0.0f;
        return 0.0f;
    }
    const float ms = meanSquare(chunk, length);
    // A non-finite chunk says nothing about loudness, and once learned it would stay NaN for good.
    if (std::isfinite(ms) && ms > kLoudnessFloor) {
        const float db = 10.0f * log10Portable(ms);
        if (db > kLearnAboveDb && voicedBlocks > kLearnAfterVoicedBlocks) {
            if (leveller.loudnessCount < kLoudnessMeanCount) {
                leveller.loudnessCount += 1;
                leveller.loudnessDb += (db - leveller.loudnessDb) / static_cast<float>(leveller.loudnessCount);
            } else {
                const float rate = db > leveller.loudnessDb ? kLouderRate : kQuieterRate;
                leveller.loudnessDb += (db - leveller.loudnessDb) * rate;
            }
            const auto targetDb = static_cast<float>(options.loudnessTargetDb);
            leveller.targetGainDb = std::clamp(targetDb - leveller.loudnessDb, kMinGainDb, kMaxGainDb);
        }
    }
    const float current = leveller.gainDb;
    return current + std::clamp(leveller.targetGainDb - current, -kGainStepDb, kGainStepDb);
}

// Ramps linearly from the chunk's starting gain to its new one, reached on the last sample.
void applyGainRamp(float* chunk, uint32_t length, float fromDb, float toDb)
{
    const float from = powPortable(10.0f, fromDb / 20.0f);
    const float to = powPortable(10.0f, toDb / 20.0f);
    const float step = (to - from) / static_cast<float>(length);
    for (uint32_t i = 0; i < length; ++i) chunk[i] *= from + static_cast<float>(i + 1) * step;
}

// [SECTION] Peak limiter

// NaN (and -0) count as 0, the rescan's starting value, so every maximum below is one exact entry.
inline float countedMagnitude(float magnitude)
{
    return magnitude > 0.0f ? magnitude : 0.0f;
}

inline float larger(float a, float b)
{
    return a > b ? a : b;
}

// windowPeaks[i] = the largest of the 120 magnitudes ending with sample i: the 119 before the chunk
// come from peakRing, oldest first (the slot after `position`), then the chunk's own.
void findWindowPeaks(PeakLimiter& limiter, const float* samples, int32_t count)
{
    constexpr int32_t window = kLimiterWindow;
    auto& magnitudes = limiter.magnitudes;
    auto& prefixMax = limiter.prefixMax;
    auto& suffixMax = limiter.suffixMax;
    int32_t slot = limiter.position;
    for (int32_t k = 0; k < window - 1; ++k) {
        slot = slot + 1 == window ? 0 : slot + 1;
        magnitudes[k] = countedMagnitude(limiter.peakRing[slot]);
    }
    for (int32_t i = 0; i < count; ++i) magnitudes[window - 1 + i] = countedMagnitude(std::fabs(samples[i]));
    const int32_t used = window - 1 + count;
    const int32_t blocks = (used + window - 1) / window;
    std::fill(magnitudes.begin() + used, magnitudes.begin() + blocks * window, 0.0f);

    // Running maxima within each block of 120, forward and backward; the blocks run side by side so
    // that their dependency chains overlap.
    for (int32_t b = 0; b < blocks; ++b) {
        prefixMax[b * window] = magnitudes[b * window];
        suffixMax[b * window + window - 1] = magnitudes[b * window + window - 1];
    }
    for (int32_t k = 1; k < window; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t i = b * window + k;
            prefixMax[i] = larger(prefixMax[i - 1], magnitudes[i]);
        }
    }
    for (int32_t k = window - 2; k >= 0; --k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t i = b * window + k;
            suffixMax[i] = larger(suffixMax[i + 1], magnitudes[i]);
        }
    }
    // The window starting at i ends at i + 119: the rest of i's block plus the start of the next.
    for (int32_t i = 0; i < count; ++i) limiter.windowPeaks[i] = larger(suffixMax[i], prefixMax[i + window - 1]);
}

void applyGains(PeakLimiter& limiter, float* samples, int32_t count)
{
    constexpr int32_t window = kLimiterWindow;
    PeakLimiter& l = limiter;
    for (int32_t i = 0; i < count; ++i) {
        const float x = samples[i];
        l.delayLine[l.position] = x;
        l.peakRing[l.position] = std::fabs(x);
        const float peak = l.windowPeaks[i];
        const float target = peak > kLimiterCeiling ? kLimiterCeiling / peak : 1.0f;
        l.gain = target < l.gain ? target : target + (l.gain - target) * l.release;  // instant attack
        l.gainSum += static_cast<double>(l.gain) - static_cast<double>(l.gainRing[l.position]);
        l.gainRing[l.position] = l.gain;
        l.position = l.position + 1 == window ? 0 : l.position + 1;
        samples[i] = static_cast<float>(l.gainSum / window) * l.delayLine[l.position];
    }
}

}  // namespace

// Look-ahead limiter: each sample enters the window 119 samples before it leaves, and leaves scaled
// by the mean of the 120 gains computed while it was in the window, each of which already allowed
// for it; so no output exceeds the ceiling, and the averaging turns gain steps into smooth ramps.
void PeakLimiter::process(float* samples, uint32_t count)
{
    while (count > 0) {
        const auto length = static_cast<int32_t>(std::min<uint32_t>(count, kMaxChunk));
        findWindowPeaks(*this, samples, length);
        applyGains(*this, samples, length);
        samples += length;
        count -= static_cast<uint32_t>(length);
    }
}

void levelAndLimit(LoudnessLeveller& leveller, PeakLimiter& limiter, const SoundOptions& options,
                   int32_t voicedBlocks, float* buffer, uint32_t frameCount)
{
    for (uint32_t start = 0; start < frameCount; start += kBlockFrames) {
        const uint32_t length = std::min(kBlockFrames, frameCount - start);
        float* chunk = buffer + start;
        const float current = leveller.gainDb;
        const float next = nextGainDb(leveller, options, voicedBlocks, chunk, length);
        leveller.gainDb = next;
        if (current != 0.0f || next != 0.0f) applyGainRamp(chunk, length, current, next);
        limiter.process(chunk, length);
    }
}
