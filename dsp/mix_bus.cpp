// configure() runs on the main thread and allocates; the stages live in automixer.cpp and
// loudness_limiter.cpp.
#include "mix_bus.h"

#include <algorithm>
#include <cmath>

// Puts the bus in its starting state for a given mic count, at construction and again for each
// mix. The release coefficient must be set before configure, which replaces the limiter and
// carries over only that value.
MixBus::MixBus()
{
    limiter.release = kLimiterRelease;
    configure(0, SoundOptions{});
}

template <typename T>
static void resetArray(std::vector<T>& values, size_t count, T value)
{
    values.assign(count, value);  // reuses the storage when it suffices
}

void MixBus::configure(int32_t newMicCount, const SoundOptions& newOptions)
{
    micCount = std::max(0, newMicCount);
    options = newOptions;

    const auto n = static_cast<size_t>(micCount);
    // Four mics start at share 0.25 and gain 0.5, so the squared gains sum to 1.
    const float evenShare = micCount > 0 ? 1.0f / static_cast<float>(micCount) : 0.0f;
    Automixer& a = automixer;
    resetArray(a.power, n, 0.0f);
    resetArray(a.peak, n, 0.0f);
    resetArray(a.voiceHold, n, 0.0f);
    resetArray(a.smoothedPower, n, 0.0f);
    resetArray(a.share, n, evenShare);
    resetArray(a.gain, n, std::sqrt(evenShare));
    resetArray(a.learnedLevelDb, n, 0.0f);
    resetArray(a.learnCount, n, 0);
    resetArray(a.balanceTargetDb, n, 0.0f);
    resetArray(a.balanceDb, n, 0.0f);
    resetArray(a.voiceRun, n, 0);
    resetArray<uint8_t>(a.invalid, n, 0);
    a.voicedBlocks = 0;
    a.anyVoice = false;

    leveller = LoudnessLeveller{};

    const float release = limiter.release;
    limiter = PeakLimiter{};
    // Must agree with gainSum's initial 120; with zeros here the sum would climb to 240 and double
    // the signal.
    limiter.gainRing.fill(1.0f);
    limiter.release = release;
}
