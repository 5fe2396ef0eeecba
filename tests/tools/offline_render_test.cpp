#include "offline_render.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

struct DriftCase {
    double firstPpm, secondPpm;
};

// Mic clocks that run fast or slow against the output's: the buffering follows them without losing
// or dropping a frame, and the drift figure shows each offset with its sign.
TEST(OfflineRender, FollowsClockDriftWithoutLosingAudio)
{
    constexpr size_t kTenMinutes = 10 * 60 * 48000;
    const std::vector<std::vector<float>> tracks{noise(kTenMinutes, 0.01f, 1), noise(kTenMinutes, 0.01f, 2)};
    for (const DriftCase& c : {DriftCase{300.0, -1000.0}, DriftCase{-300.0, 1000.0}}) {
        SCOPED_TRACE(testing::Message() << c.firstPpm << " and " << c.secondPpm << " ppm");
        RenderSettings settings;
        settings.noiseRemoval = false;
        settings.driftPpm = {c.firstPpm, c.secondPpm};

        std::vector<double> driftSum(2, 0.0);
        uint64_t laterBlocks = 0;
        RenderCallbacks callbacks;
        callbacks.onBlock = [&](const BlockReport& block) {
            if (block.block < 6000) return;  // from the second minute on
            for (size_t i = 0; i < 2; ++i) driftSum[i] += double(block.mics[i].driftPpm);
            ++laterBlocks;
        };
        std::vector<float> mix;
        RenderSummary summary;
        std::string error;
        ASSERT_TRUE(renderMix(tracks, settings, callbacks, mix, summary, error)) << error;

        const double offsets[] = {c.firstPpm, c.secondPpm};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "mic 1" : "mic 2");
            EXPECT_EQ(summary.mics[i].lostFrames, 0u);
            EXPECT_EQ(summary.mics[i].droppedFrames, 0u);
            EXPECT_NEAR(summary.mics[i].meanBufferMs, 30.0, 3.0);
            const double meanDrift = driftSum[i] / double(laterBlocks);
            EXPECT_NEAR(meanDrift, offsets[i], std::fabs(offsets[i]) * 0.15);
        }
    }
}

TEST(OfflineRender, TheTalkerTakesTheMixAndTheMixLastsAsLongAsTheInput)
{
    constexpr size_t kFrames = 5 * 48000;
    std::vector<float> talker(kFrames);
    for (size_t i = 0; i < kFrames; ++i) talker[i] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * float(i) / 48000.0f);
    const std::vector<std::vector<float>> tracks{talker, noise(kFrames / 2, 0.0005f, 3)};
    RenderSettings settings;
    settings.noiseRemoval = false;
    std::vector<float> mix;
    RenderSummary summary;
    std::string error;
    ASSERT_TRUE(renderMix(tracks, settings, {}, mix, summary, error)) << error;

    EXPECT_EQ(mix.size(), (kFrames + 1440 + 479) / 480 * 480);
    ASSERT_GT(summary.mics[0].dominantBlocks, 100u);
    EXPECT_GT(summary.mics[0].meanDominantShare, 0.9);
    EXPECT_EQ(summary.mics[1].dominantBlocks, 0u);
    EXPECT_GT(summary.mixPeak, 0.1f);
    EXPECT_LE(summary.mixPeak, 0.8913f);
}

TEST(OfflineRender, RefusesWhatTheEngineRefuses)
{
    const std::vector<std::vector<float>> one{std::vector<float>(4800)};
    const struct {
        const char* name;
        RenderSettings settings;
        std::vector<std::vector<float>> tracks;
        const char* error;
    } cases[] = {
        {"no tracks", {}, {}, "Pick at least one mic."},
        {"boost 7", [] { RenderSettings s; s.boostsDb = {7}; return s; }(), one,
         "Boost must be one of 0/5/10/15/20/25/30 dB."},
        {"target -15", [] { RenderSettings s; s.loudnessTargetDb = -15; return s; }(), one,
         "The loudness target must be one of -14/-16/-18/-20 dBFS."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> mix;
        RenderSummary summary;
        std::string error;
        EXPECT_FALSE(renderMix(c.tracks, c.settings, {}, mix, summary, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
