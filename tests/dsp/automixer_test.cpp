// Gain sharing, voice detection and voice balance of the Automixer.
#include "mix_bus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int32_t kBlock = 480;

// A square wave of the given amplitude: its mean square is exactly amplitude².
std::vector<float> square(float amplitude)
{
    std::vector<float> block(kBlock);
    for (int32_t j = 0; j < kBlock; ++j) block[static_cast<size_t>(j)] = (j / 24) % 2 == 0 ? amplitude : -amplitude;
    return block;
}

float dbToAmplitude(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

struct Bus {
    MixBus bus;
    std::vector<float> out = std::vector<float>(kBlock);

    Bus(int32_t mics, bool noiseRemoval, bool balanceVoices)
    {
        bus.configure(mics, SoundOptions{.noiseRemoval = noiseRemoval, .balanceVoices = balanceVoices});
    }

    // One block; an empty vector stands for a mic that delivered nothing.
    void mix(std::vector<std::vector<float>>& blocks, const std::vector<float>& voice = {})
    {
        std::vector<float*> pointers;
        std::vector<uint32_t> lengths;
        for (auto& block : blocks) {
            pointers.push_back(block.data());
            lengths.push_back(static_cast<uint32_t>(block.size()));
        }
        std::vector<float> probabilities = voice;
        probabilities.resize(blocks.size(), 0.0f);
        bus.mixBlock(pointers.data(), lengths.data(), probabilities.data(), out.data(), kBlock);
    }

    float sumOfSquaredGains() const
    {
        float sum = 0.0f;
        for (float g : bus.automixer.gain) sum += g * g;
        return sum;
    }
};

TEST(Automixer, GainsShareOneUnitOfPower)
{
    struct Case {
        const char* name;
        std::vector<float> amplitudes;
        std::vector<float> gains;  // settled; empty: only Σ g² = 1 is known
    };
    const Case cases[] = {
        {"a lone talker", {0.3f}, {1.0f}},
        {"two equal talkers", {0.3f, 0.3f}, {0.70710678f, 0.70710678f}},
        {"a talker and a silent mic", {0.3f, 0.0f}, {1.0f, 0.0f}},
        {"four silent mics share equally", {0.0f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"three talkers at different levels", {0.5f, 0.1f, 0.02f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus(static_cast<int32_t>(c.amplitudes.size()), false, false);
        for (int block = 0; block < 200; ++block) {
            std::vector<std::vector<float>> blocks;
            for (float a : c.amplitudes) blocks.push_back(square(a));
            bus.mix(blocks);
            ASSERT_NEAR(bus.sumOfSquaredGains(), 1.0f, 1e-5f) << "block " << block;
        }
        for (size_t i = 0; i < c.gains.size(); ++i) EXPECT_NEAR(bus.bus.automixer.gain[i], c.gains[i], 1e-4f) << i;
    }
}

TEST(Automixer, VoiceHoldFallsBelowATenthOnThe45thSilentBlock)
{
    Bus bus(1, true, false);
    std::vector<std::vector<float>> blocks{square(0.1f)};
    for (int block = 0; block < 20; ++block) bus.mix(blocks, {1.0f});
    int silentBlocks = 0;
    while (bus.bus.automixer.voiceHold[0] >= 0.1f && silentBlocks < 100) {
        bus.mix(blocks, {0.0f});
        ++silentBlocks;
    }
    EXPECT_EQ(silentBlocks, 45);
}

TEST(Automixer, WithoutNoiseRemovalVoiceIsALevelAboveMinus50Db)
{
    struct Case {
        float levelDb;
        bool voice;
    };
    for (const Case c : {Case{-49.0f, true}, Case{-51.0f, false}, Case{-20.0f, true}, Case{-300.0f, false}}) {
        SCOPED_TRACE(c.levelDb);
        Bus bus(1, false, true);
        std::vector<std::vector<float>> blocks{square(dbToAmplitude(c.levelDb))};
        bus.mix(blocks);
        bus.mix(blocks);
        EXPECT_EQ(bus.bus.automixer.anyVoice, c.voice);
        EXPECT_EQ(bus.bus.automixer.voiceRun[0], c.voice ? 2 : 0);
        EXPECT_EQ(bus.bus.automixer.voicedBlocks, c.voice ? 2 : 0);
    }
}

// Mic 1 talks at -10 dB, then mic 2 at -40 dB; mic 3 never talks. Each learns while it holds the
// mix; the targets are limited to ±12 dB (not ±15) and approached at 0.5 dB per block.
TEST(Automixer, BalanceLearnsEachTalkerAndPullsThemTogetherWithinTwelveDb)
{
    Bus bus(3, false, true);
    const Automixer& a = bus.bus.automixer;
    std::vector<float> silence(kBlock, 0.0f);
    for (int block = 0; block < 60; ++block) {
        std::vector<std::vector<float>> blocks{square(dbToAmplitude(-10.0f)), silence, silence};
        bus.mix(blocks);
    }
    ASSERT_GT(a.learnCount[0], 0);
    EXPECT_NEAR(a.learnedLevelDb[0], -10.0f, 1e-3f);
    EXPECT_EQ(a.learnCount[1], 0);
    EXPECT_EQ(a.balanceDb[0], 0.0f) << "one learned talker is its own average";

    int learnedAt = -1;
    std::vector<float> mic1, mic2;
    for (int block = 0; block < 400; ++block) {
        std::vector<std::vector<float>> blocks{silence, square(dbToAmplitude(-40.0f)), silence};
        bus.mix(blocks);
        if (learnedAt < 0 && a.learnCount[1] > 0) learnedAt = block;
        if (learnedAt >= 0) {
            mic1.push_back(a.balanceDb[0]);
            mic2.push_back(a.balanceDb[1]);
        }
    }
    ASSERT_GE(learnedAt, 9) << "learning waits for ten voiced blocks";
    EXPECT_NEAR(a.learnedLevelDb[1], -40.0f, 1e-3f);
    EXPECT_EQ(a.learnCount[0], 60 - 9);
    EXPECT_EQ(a.balanceTargetDb[0], -12.0f);
    EXPECT_EQ(a.balanceTargetDb[1], 12.0f);
    for (size_t k = 0; k < 30; ++k) {
        const float expected = std::min(0.5f * static_cast<float>(k + 1), 12.0f);
        ASSERT_EQ(mic1[k], -expected) << k;
        ASSERT_EQ(mic2[k], expected) << k;
    }
    EXPECT_EQ(a.balanceDb[2], 0.0f) << "a mic that never learned stays at 0 dB";
    EXPECT_EQ(a.balanceTargetDb[2], 0.0f);
}

// The gain moves from the last block's value to the new one linearly, reaching it on sample n - 1.
// The missing samples of a short block are silence, in the output and in its power; the gain still
// arrives.
TEST(Automixer, GainRampsAcrossTheBlock)
{
    for (const size_t valid : {size_t{480}, size_t{240}}) {
        SCOPED_TRACE(valid);
        Bus bus(1, false, false);
        bus.bus.automixer.gain[0] = 0.5f;
        std::vector<std::vector<float>> blocks{std::vector<float>(valid, 1.0f)};
        bus.mix(blocks);
        EXPECT_FLOAT_EQ(bus.out[0], 0.5f + 0.5f / 480.0f);
        for (size_t j = 0; j < 480; ++j) {
            const float expected = j < valid ? 0.5f + static_cast<float>(j + 1) * (0.5f / 480.0f) : 0.0f;
            ASSERT_NEAR(bus.out[j], expected, 1e-6f) << j;
        }
        EXPECT_EQ(bus.bus.automixer.gain[0], 1.0f);
        EXPECT_FLOAT_EQ(bus.bus.automixer.power[0], static_cast<float>(valid) / 480.0f) << "over the whole block";
    }
}

// A block that is non-finite, or whose mean square overflows single precision, is left out, and the
// mic comes back with finite gains once its blocks are sane again.
TEST(Automixer, AnUnusableBlockIsLeftOutAndTheMicRecovers)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), kInf, 1e20f, -3e38f}) {
        SCOPED_TRACE(bad);
        Bus bus(2, true, true);
        std::vector<std::vector<float>> blocks{square(0.2f), square(0.2f)};
        for (int block = 0; block < 5; ++block) bus.mix(blocks, {1.0f, 1.0f});
        blocks[1].assign(kBlock, bad);
        bus.mix(blocks, {1.0f, 1.0f});
        EXPECT_TRUE(bus.bus.automixer.invalid[1]);
        EXPECT_EQ(bus.bus.automixer.power[1], 0.0f);
        for (float x : bus.out) ASSERT_TRUE(std::isfinite(x));
        EXPECT_LE(std::fabs(bus.out[479]), 0.2f) << "only mic 1 is heard";

        blocks[1] = square(0.2f);
        for (int block = 0; block < 50; ++block) bus.mix(blocks, {1.0f, 1.0f});
        EXPECT_FALSE(bus.bus.automixer.invalid[1]);
        EXPECT_NEAR(bus.bus.automixer.gain[1], 0.70710678f, 1e-3f);
        EXPECT_NEAR(bus.sumOfSquaredGains(), 1.0f, 1e-3f);
    }
}

}  // namespace
