#include "mix_bus.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// An empty vector passes without a single comparison, so the size needs its own check where it
// matters.
void expectAllOf(const std::vector<float>& values, float expected, const char* what)
{
    SCOPED_TRACE(what);
    for (float v : values) EXPECT_FLOAT_EQ(v, expected);
}

void expectIdleDefaults(const MixBus& bus)
{
    EXPECT_TRUE(bus.options.noiseRemoval);
    EXPECT_TRUE(bus.options.balanceVoices);
    EXPECT_TRUE(bus.options.evenLoudness);
    EXPECT_EQ(bus.options.loudnessTargetDb, -16);
    EXPECT_EQ(bus.micCount, 0);
    const Automixer& a = bus.automixer;
    for (size_t size : {a.power.size(), a.peak.size(), a.voiceHold.size(), a.smoothedPower.size(),
                        a.share.size(), a.gain.size(), a.learnedLevelDb.size(), a.learnCount.size(),
                        a.balanceTargetDb.size(), a.balanceDb.size(), a.voiceRun.size(), a.invalid.size()}) {
        EXPECT_EQ(size, 0u);
    }
}

// The bus an idle engine holds, as constructed: no mics mix to silence, which teaches the leveller
// nothing; a signal passes at unity behind the limiter's look-ahead, and after a peak the limiter
// gives the gain back over its 60 ms release.
TEST(MixBusConfigure, AsConstructedItPassesAtUnityAndReleasesOverSixtyMilliseconds)
{
    MixBus bus;
    std::vector<float> out(480, 1.0f);
    bus.mixBlock(nullptr, nullptr, nullptr, out.data(), 480);
    expectAllOf(out, 0.0f, "no mics");
    bus.levelAndLimit(out.data(), 480);
    expectAllOf(out, 0.0f, "silence");
    EXPECT_EQ(bus.leveller.loudnessCount, 0) << "silence taught the leveller";

    // 0.1 throughout but for one sample at twice the ceiling: the limiter halves the gain around it.
    constexpr size_t kPeakAt = 1000;
    constexpr double kReleaseSamples = 2880.0;  // 60 ms
    std::vector<float> signal(kPeakAt + 8000, 0.1f);
    signal[kPeakAt] = 2.0f * kLimiterCeiling;
    std::vector<float> limited = signal;
    bus.levelAndLimit(limited.data(), static_cast<uint32_t>(limited.size()));
    constexpr size_t kDelay = kLimiterWindow - 1;
    for (size_t i = kDelay; i < kPeakAt; ++i) ASSERT_EQ(limited[i], signal[i - kDelay]) << i;
    EXPECT_FLOAT_EQ(limited[kPeakAt + kDelay], kLimiterCeiling);
    // The gain holds while the peak is in the look-ahead window, then climbs back towards 1 by
    // e^(-t / 60 ms); each output sample has the mean of the last window's gains.
    const size_t releaseStart = kPeakAt + kLimiterWindow;
    for (const double t : {kReleaseSamples / 4, kReleaseSamples, 2 * kReleaseSamples}) {
        SCOPED_TRACE(t);
        const auto at = static_cast<size_t>(static_cast<double>(releaseStart) + t + kLimiterWindow / 2.0);
        EXPECT_NEAR(static_cast<double>(limited[at]) / 0.1, 1.0 - 0.5 * std::exp(-t / kReleaseSamples), 0.005);
    }
}

TEST(MixBusConfigure, ANegativeCountActsAsZero)
{
    MixBus bus;
    bus.configure(-3, SoundOptions{});
    expectIdleDefaults(bus);
}

TEST(MixBusConfigure, ThreeMicsShareEvenlyAndZeroEmptiesAgain)
{
    MixBus bus;
    const SoundOptions options{
        .noiseRemoval = false, .balanceVoices = false, .evenLoudness = false, .loudnessTargetDb = -20};
    bus.configure(3, options);
    EXPECT_EQ(bus.micCount, 3);
    EXPECT_FALSE(bus.options.noiseRemoval);
    EXPECT_EQ(bus.options.loudnessTargetDb, -20);
    const Automixer& a = bus.automixer;
    ASSERT_EQ(a.share.size(), 3u);
    expectAllOf(a.share, 1.0f / 3.0f, "share");
    expectAllOf(a.gain, std::sqrt(1.0f / 3.0f), "gain");
    for (const auto* zeros : {&a.power, &a.peak, &a.voiceHold, &a.smoothedPower, &a.learnedLevelDb,
                              &a.balanceTargetDb, &a.balanceDb}) {
        ASSERT_EQ(zeros->size(), 3u);
        expectAllOf(*zeros, 0.0f, "zeroed per-mic array");
    }
    for (int32_t v : a.learnCount) EXPECT_EQ(v, 0);
    for (int32_t v : a.voiceRun) EXPECT_EQ(v, 0);
    for (uint8_t v : a.invalid) EXPECT_EQ(v, 0);

    bus.configure(0, SoundOptions{});
    expectIdleDefaults(bus);
}

TEST(MixBusConfigure, StartsEveryStageAfreshButKeepsTheRelease)
{
    MixBus bus;
    bus.configure(2, SoundOptions{});
    // What a running mix leaves behind: learned loudness and talker levels, a limiter mid-release.
    bus.leveller = LoudnessLeveller{7.5f, 9.0f, -25.0f, 100};
    bus.automixer.learnedLevelDb = {-30.0f, -20.0f};
    bus.automixer.learnCount = {300, 12};
    bus.automixer.voicedBlocks = 40;
    bus.automixer.anyVoice = true;
    bus.limiter.gain = 0.5f;
    bus.limiter.gainSum = 60.0;
    bus.limiter.position = 17;
    bus.limiter.delayLine[3] = 0.9f;
    bus.limiter.peakRing[3] = 0.9f;
    bus.limiter.gainRing[3] = 0.5f;

    bus.configure(2, SoundOptions{});

    EXPECT_EQ(bus.leveller.gainDb, 0.0f);
    EXPECT_EQ(bus.leveller.targetGainDb, 0.0f);
    EXPECT_EQ(bus.leveller.loudnessDb, 0.0f);
    EXPECT_EQ(bus.leveller.loudnessCount, 0);
    expectAllOf(bus.automixer.learnedLevelDb, 0.0f, "learned level");
    EXPECT_EQ(bus.automixer.learnCount[0], 0);
    EXPECT_EQ(bus.automixer.voicedBlocks, 0);
    EXPECT_FALSE(bus.automixer.anyVoice);
    EXPECT_EQ(bus.limiter.gain, 1.0f);
    EXPECT_EQ(bus.limiter.gainSum, 120.0);
    EXPECT_EQ(bus.limiter.position, 0);
    EXPECT_EQ(bus.limiter.delayLine[3], 0.0f);
    EXPECT_EQ(bus.limiter.peakRing[3], 0.0f);
    EXPECT_EQ(bus.limiter.gainRing[3], 1.0f);
    EXPECT_FLOAT_EQ(bus.limiter.release, 0.99965286f);
}

}  // namespace
