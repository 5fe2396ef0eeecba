// Runs on the output device's thread; never allocates, locks or waits.
#include "automixer.h"

#include "portable_math.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kVoiceHoldDecay = 0.95f;      // per block
constexpr float kMinVoiceWeight = 0.1f;
constexpr float kPowerAttack = 0.86466473f;   // 1 - e^-2
constexpr float kPowerRelease = 0.06449301f;  // 1 - e^(-1/15)
constexpr float kVoiceProbability = 0.6f;
constexpr float kVoiceLevelDb = -50.0f;       // without RNNoise: louder than this is voice
constexpr float kPowerFloor = 1e-24f;
constexpr float kWeightOffset = 1e-7f;        // equal shares when every mic is silent
constexpr int32_t kLearnAfterBlocks = 10;
constexpr float kLearnShare = 0.7f;
constexpr float kLearnLevelDb = -55.0f;
constexpr int32_t kLearnMeanCount = 300;
constexpr float kLearnRate = 0.0033277869f;   // 1 - e^(-1/300)
constexpr float kMaxBalanceDb = 12.0f;
constexpr float kBalanceStepDb = 0.5f;        // per block
constexpr float kSilenceDb = -240.0f;

struct BlockMeasure {
    double sumOfSquares = 0.0;
    float peak = 0.0f;
};

BlockMeasure measure(const float* samples, uint32_t count)
{
    BlockMeasure m;
    for (uint32_t j = 0; j < count; ++j) {
        const double x = static_cast<double>(samples[j]);
        m.sumOfSquares += x * x;
        const float magnitude = std::fabs(samples[j]);
        if (magnitude > m.peak) m.peak = magnitude;
    }
    return m;
}

float powerDb(float power)
{
    return power > kPowerFloor ? 10.0f * log10Portable(power) : kSilenceDb;
}

}  // namespace

// Each mic's weight is its squared smoothed voice power and its gain the square root of its share,
// so Σ gain² = 1 before balance: the mix keeps one talker's level however many mics hear them.
void automixBlock(Automixer& automixer, const SoundOptions& options, int32_t micCount, float* const* blockPointers,
                  const uint32_t* blockLengths, const float* voiceProbabilities, float* out, int32_t n)
{
    if (n <= 0) return;
    std::fill(out, out + n, 0.0f);
    if (micCount == 0) return;

    Automixer& a = automixer;
    const auto mics = static_cast<size_t>(micCount);
    const auto blockFrames = static_cast<uint32_t>(n);
    a.anyVoice = false;
    double weightSum = 0.0;
    for (size_t i = 0; i < mics; ++i) {
        const uint32_t valid = std::min(blockLengths[i], blockFrames);
        const BlockMeasure m = measure(blockPointers[i], valid);
        // Missing samples count as silence: the mean is over the whole block. A mean square beyond
        // single precision is as unusable as a non-finite one; kept, it would turn the smoothed power
        // and with it this mic's gain into NaN for the rest of the mix.
        const auto power = static_cast<float>(m.sumOfSquares / static_cast<double>(n));
        a.invalid[i] = !std::isfinite(m.sumOfSquares) || !std::isfinite(power);
        a.power[i] = a.invalid[i] ? 0.0f : power;
        a.peak[i] = a.invalid[i] ? 0.0f : m.peak;

        const float voiceProbability = options.noiseRemoval ? std::clamp(voiceProbabilities[i], 0.0f, 1.0f) : 1.0f;
        a.voiceHold[i] = std::max(a.voiceHold[i] * kVoiceHoldDecay, voiceProbability);
        const float voiceWeight = options.noiseRemoval ? std::max(a.voiceHold[i], kMinVoiceWeight) : 1.0f;

        const float energy = a.power[i] * voiceWeight;
        const float coefficient = energy > a.smoothedPower[i] ? kPowerAttack : kPowerRelease;
        a.smoothedPower[i] += (energy - a.smoothedPower[i]) * coefficient;

        const bool voice = options.noiseRemoval
                               ? voiceProbability >= kVoiceProbability
                               : a.power[i] > kPowerFloor && 10.0f * log10Portable(a.power[i]) > kVoiceLevelDb;
        if (voice) {
            a.voiceRun[i] += 1;
            a.anyVoice = true;
        } else {
            a.voiceRun[i] = 0;
        }

        const float base = a.smoothedPower[i] + kWeightOffset;
        const float weight = base * base;
        a.share[i] = weight;
        weightSum += static_cast<double>(weight);
    }
    a.voicedBlocks = a.anyVoice ? a.voicedBlocks + 1 : 0;

    for (size_t i = 0; i < mics; ++i) {
        a.share[i] = static_cast<float>(static_cast<double>(a.share[i]) / weightSum);
    }

    if (options.balanceVoices) {
        // A mic learns its talker's level only while that talker clearly holds the mix.
        for (size_t i = 0; i < mics; ++i) {
            const float levelDb = powerDb(a.power[i]);
            if (a.voiceRun[i] < kLearnAfterBlocks || a.share[i] <= kLearnShare || levelDb <= kLearnLevelDb) continue;
            if (a.learnCount[i] < kLearnMeanCount) {
                a.learnCount[i] += 1;
                a.learnedLevelDb[i] += (levelDb - a.learnedLevelDb[i]) / static_cast<float>(a.learnCount[i]);
            } else {
                a.learnedLevelDb[i] += (levelDb - a.learnedLevelDb[i]) * kLearnRate;
            }
        }
        float learnedSum = 0.0f;
        int32_t learnedMics = 0;
        for (size_t i = 0; i < mics; ++i) {
            if (a.learnCount[i] > 0) {
                learnedSum += a.learnedLevelDb[i];
                learnedMics += 1;
            }
        }
        const float averageDb = learnedMics > 0 ? learnedSum / static_cast<float>(learnedMics) : 0.0f;
        for (size_t i = 0; i < mics; ++i) {
            a.balanceTargetDb[i] = a.learnCount[i] > 0
                                       ? std::clamp(averageDb - a.learnedLevelDb[i], -kMaxBalanceDb, kMaxBalanceDb)
                                       : 0.0f;
            a.balanceDb[i] += std::clamp(a.balanceTargetDb[i] - a.balanceDb[i], -kBalanceStepDb, kBalanceStepDb);
        }
    } else {
        std::fill(a.balanceTargetDb.begin(), a.balanceTargetDb.end(), 0.0f);
        std::fill(a.balanceDb.begin(), a.balanceDb.end(), 0.0f);
    }

    // Gains ramp linearly across the block, reaching the new gain on its last sample, so a change of
    // share never clicks.
    for (size_t i = 0; i < mics; ++i) {
        const float target = powPortable(10.0f, a.balanceDb[i] / 20.0f) * std::sqrt(a.share[i]);
        if (!a.invalid[i] && blockLengths[i] > 0) {
            const float start = a.gain[i];
            const float step = (target - start) / static_cast<float>(n);
            const float* x = blockPointers[i];
            const uint32_t valid = std::min(blockLengths[i], blockFrames);
            for (uint32_t j = 0; j < valid; ++j) out[j] += (start + static_cast<float>(j + 1) * step) * x[j];
        }
        a.gain[i] = target;
    }
}
