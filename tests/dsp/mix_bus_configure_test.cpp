#include "mix_bus.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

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

TEST(MixBusConfigure, ConstructionGivesTheIdleDefaults)
{
    MixBus bus;
    expectIdleDefaults(bus);
    EXPECT_FLOAT_EQ(bus.limiter.release, 0.99965286f);
    EXPECT_EQ(bus.limiter.gain, 1.0f);
    EXPECT_EQ(bus.limiter.gainSum, 120.0);
    for (float g : bus.limiter.gainRing) EXPECT_EQ(g, 1.0f);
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
