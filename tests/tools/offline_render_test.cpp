#include "offline_render.h"
#include "loudness_limiter.h"
#include "synthetic_track.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

bool renderToMemory(const std::vector<TrackSource>& tracks, const RenderSettings& settings, RenderCallbacks callbacks,
                    std::vector<float>& mix, RenderSummary& summary, std::string& error)
{
    callbacks.onMix = [&](const float* block, uint32_t frames, std::string&) {
        mix.insert(mix.end(), block, block + frames);
        return true;
    };
    return renderMix(tracks, settings, callbacks, summary, error);
}

struct DriftCase {
    double firstPpm, secondPpm;
};

// Mic clocks that run fast or slow against the output's: the buffering follows them without losing
// or dropping a frame, and the drift figure shows each offset with its sign.
TEST(OfflineRender, FollowsClockDriftWithoutLosingAudio)
{
    constexpr size_t kTenMinutes = 10 * 60 * 48000;
    const std::vector<TrackSource> tracks{trackOf("mic1", noise(kTenMinutes, 0.01f, 1)),
                                          trackOf("mic2", noise(kTenMinutes, 0.01f, 2))};
    for (const DriftCase& c : {DriftCase{300.0, -1000.0}, DriftCase{-300.0, 1000.0}}) {
        SCOPED_TRACE(testing::Message() << c.firstPpm << " and " << c.secondPpm << " ppm");
        RenderSettings settings;
        settings.sound.noiseRemoval = settings.sound.mixNoiseRemoval = false;
        settings.mics = {{MicOptions{}, c.firstPpm}, {MicOptions{}, c.secondPpm}};

        std::vector<double> driftSum(2, 0.0);
        uint64_t laterBlocks = 0;
        RenderCallbacks callbacks;
        callbacks.onBlock = [&](const BlockReport& block) {
            if (block.block < 6000) return;  // from the second minute on
            for (size_t i = 0; i < 2; ++i) driftSum[i] += double(block.mics[i].driftPpm);
            ++laterBlocks;
        };
        RenderSummary summary;
        std::string error;
        ASSERT_TRUE(renderMix(tracks, settings, callbacks, summary, error)) << error;

        const double offsets[] = {c.firstPpm, c.secondPpm};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "mic 1" : "mic 2");
            EXPECT_EQ(summary.mics[i].lostFrames, 0u);
            EXPECT_EQ(summary.mics[i].droppedFrames, 0u);
            EXPECT_EQ(summary.mics[i].underruns, 0u);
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
    const std::vector<TrackSource> tracks{trackOf("talker", talker), trackOf("quiet", noise(kFrames / 2, 0.0005f, 3))};
    RenderSettings settings;
    settings.sound.noiseRemoval = settings.sound.mixNoiseRemoval = false;
    std::vector<float> mix;
    RenderSummary summary;
    std::string error;
    ASSERT_TRUE(renderToMemory(tracks, settings, {}, mix, summary, error)) << error;

    // On exact clocks the mix is read with no buffer: it lasts as long as the input and the
    // limiter's look-ahead, in whole blocks.
    EXPECT_EQ(mix.size(), (kFrames + kLimiterWindow - 1 + 479) / 480 * 480);
    EXPECT_EQ(summary.mixFrames, mix.size());
    ASSERT_GT(summary.mics[0].dominantBlocks, 100u);
    EXPECT_GT(summary.mics[0].meanDominantShare, 0.9);
    EXPECT_EQ(summary.mics[1].dominantBlocks, 0u);
    EXPECT_GT(summary.mixPeak, 0.1f);
    EXPECT_LE(summary.mixPeak, 0.8913f);
}

// A mic whose capture stalls for good owes the mix its first 100 ms (lost frames), then goes back
// to priming: one underrun, and a hole in the mix as long as the stall. A track that simply ends
// is neither.
TEST(OfflineRender, AStalledCaptureCountsOneUnderrunAndItsSilence)
{
    constexpr uint64_t kFrames = 6 * 48000;
    const struct {
        const char* name;
        std::vector<RenderSettings::Stall> stalls;
        uint64_t secondTrackFrames;
        uint64_t underruns;
        double silentSeconds;
    } cases[] = {
        {"no stall", {}, kFrames, 0, 0.0},
        {"0.5 s stall", {{1, 2.0, 0.5}}, kFrames, 1, 0.5},
        {"track ends early", {}, kFrames / 3, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TrackSource> tracks{
            syntheticTrack("mic1", kFrames, [](uint64_t n) { return roundTableSample(n, 0, 2); }),
            syntheticTrack("mic2", c.secondTrackFrames, [](uint64_t n) { return roundTableSample(n, 1, 2); })};
        RenderSettings settings;
        settings.sound.noiseRemoval = settings.sound.mixNoiseRemoval = false;
        settings.stalls = c.stalls;
        uint64_t lastSilence = 0;
        RenderCallbacks callbacks;
        callbacks.onBlock = [&](const BlockReport& block) { lastSilence = block.mics[1].underrunSilenceFrames; };
        RenderSummary summary;
        std::string error;
        ASSERT_TRUE(renderMix(tracks, settings, callbacks, summary, error)) << error;

        EXPECT_EQ(summary.mics[0].underruns, 0u);
        EXPECT_EQ(summary.mics[1].underruns, c.underruns);
        const uint64_t silentFrames = summary.mics[1].lostFrames + summary.mics[1].underrunSilenceFrames;
        EXPECT_NEAR(double(silentFrames) / 48000.0, c.silentSeconds, 0.04);
        EXPECT_EQ(lastSilence, summary.mics[1].underrunSilenceFrames) << "the report's last row agrees";
        EXPECT_LE(summary.mics[1].lostFrames, c.underruns * (4800 + 2 * 480)) << "at most the 100 ms owed";
        EXPECT_EQ(summary.mics[1].droppedFrames, 0u);
    }
}

// Speech at the -16 target. The leveller holds the mean level of its voiced 10 ms chunks at -16 dBFS;
// integrated loudness weighs the same speech differently: the limiter shaves synthetic speech's
// sharp peaks once it is raised (a dB or so), K-weighting and the gates count pauses and the
// voice's spectrum their own way. Synthetic speech at four levels 26 dB apart landed at -17.4 to
// -18.2 LUFS, so -19..-15 holds the leveller to its target without pinning the meter's details.
// With the leveller off nothing is raised and the limiter is idle, so the figure drops by the
// leveller's gain less the limiter's share.
TEST(OfflineRender, EvenLoudnessBringsSpeechToTheTargetInLufs)
{
    const std::string speech = CORVANE_TEST_SPEECH;
    double lufs[2] = {};
    float gainDb[2] = {};
    for (const bool even : {true, false}) {
        SCOPED_TRACE(even ? "even out loudness" : "as recorded");
        RenderSettings settings;
        settings.sound.evenLoudness = even;
        settings.sound.loudnessTargetDb = -16;
        RenderSummary summary;
        std::string error;
        ASSERT_TRUE(renderMix({{speech, {}}}, settings, {}, summary, error)) << error;
        lufs[even ? 0 : 1] = summary.mixLoudnessLufs;
        gainDb[even ? 0 : 1] = summary.levellerGainDb;
    }

    EXPECT_GE(lufs[0], -19.0);
    EXPECT_LE(lufs[0], -15.0);
    EXPECT_EQ(gainDb[1], 0.0f);
    EXPECT_GT(std::fabs(gainDb[0]), 3.0f) << "the speech was made far from the target";
    EXPECT_NEAR(lufs[0] - lufs[1], double(gainDb[0]), 1.5);
}

TEST(OfflineRender, RefusesWhatTheEngineRefuses)
{
    const std::vector<TrackSource> one{trackOf("one", std::vector<float>(4800))};
    const struct {
        const char* name;
        RenderSettings settings;
        std::vector<TrackSource> tracks;
        const char* error;
    } cases[] = {
        {"no tracks", {}, {}, "Pick at least one mic."},
        {"boost 7", [] { RenderSettings s; s.mics = {{.options = {.boostDb = 7}}}; return s; }(), one,
         "Boost must be one of 0/5/10/15/20/25/30 dB."},
        {"target -15", [] { RenderSettings s; s.sound.loudnessTargetDb = -15; return s; }(), one,
         "The loudness target must be one of -14/-16/-18/-20 dBFS."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderSummary summary;
        std::string error;
        EXPECT_FALSE(renderMix(c.tracks, c.settings, {}, summary, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
