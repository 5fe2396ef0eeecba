#include "engine_fixture.h"
#include "wav_files.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace std::chrono_literals;

// Two mics fed from one stereo sink, so both hear one stream: the left channel on "Align-Left",
// the right on "Align-Right".
class AlignmentTest : public EngineOnTestBed {
protected:
    void SetUp() override
    {
        EngineOnTestBed::SetUp();
        if (IsSkipped()) return;
        load("module-null-sink sink_name=align_feed channels=2 rate=48000 format=float32le "
             "sink_properties=device.description=Align-Feed");
        leftModule = loadMic("align_left", "align_feed", "front-left", "Align-Left");
        loadMic("align_right", "align_feed", "front-right", "Align-Right");
        awake = testbed::keepSinkAwake("align_feed");
        ASSERT_TRUE(engine->refreshDevices());
    }
    void TearDown() override
    {
        feed.stop();
        awake.stop();
        EngineOnTestBed::TearDown();
    }

    // Band-limited noise bursts, the right channel `delay` frames behind the left.
    void playDelayedStereo(size_t delay, size_t seconds)
    {
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        const size_t frames = seconds * 48000;
        std::vector<float> mono(frames + delay);
        float low = 0.0f;
        for (size_t i = 0; i < mono.size(); ++i) {
            low += (noise(random) - low) * 0.3f;  // a gentle low-pass: speech-like weight
            const bool burst = (i / 12000) % 4 != 3;
            mono[i] = burst ? low : 0.0f;
        }
        std::vector<float> stereo(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            stereo[2 * i] = mono[i + delay];
            stereo[2 * i + 1] = mono[i];
        }
        ASSERT_TRUE(test_support::writeWav(dir + "/stereo.wav", stereo, {.channels = 2}));
        feed = testbed::Process("paplay --latency-msec=10 --device=align_feed '" + dir + "/stereo.wav'");
    }

    // Noise removal comes after the recording, so it has no part in these tests.
    MixRequest alignRequest() const
    {
        MixRequest r = request({"Align-Left", "Align-Right"});
        r.sound.noiseRemoval = false;
        return r;
    }

    // Polls finishAutoAlign until the run has ended; `eachPoll` sees every turn of the wait.
    bool waitForResult(const std::function<void()>& eachPoll = [] {})
    {
        return waitFor([&] {
            eachPoll();
            return engine->finishAutoAlign();
        }, 15000ms);
    }

    // Both mics hear one stream, so what spoils a measurement is one mic's read position moving
    // away from the other's, or both working off a burst with the drift control near its limit.
    // The drift figures follow the smoothed fill (10 ppm a frame); the instantaneous buffer figures
    // jump by a whole capture period whenever one mic's data lands just before the other's.
    static float driftGapPpm(const std::vector<MicDiagnostics>& mics)
    {
        return mics.size() == 2 ? std::fabs(mics[0].driftPpm - mics[1].driftPpm) : std::numeric_limits<float>::infinity();
    }
    static bool together(const std::vector<MicDiagnostics>& mics) { return driftGapPpm(mics) < 50.0f; }
    static bool caughtUp(const std::vector<MicDiagnostics>& mics)
    {
        return std::all_of(mics.begin(), mics.end(), [](const MicDiagnostics& m) { return std::fabs(m.driftPpm) < 1000.0f; });
    }

    // Waits, as a user would, until the buffering has settled (20 s at most), then runs Auto-Align
    // to its end. True when the buffering had settled and stayed calm throughout the recording.
    // `story` gets a line on the run: what a rare miss needs to be told from a stall of the server.
    bool alignOnceSettled(std::string& story)
    {
        int steadyPolls = 0;
        const bool steady = waitFor([&] {
            const auto mics = engine->micDiagnostics();
            const bool ok = together(mics) && (caughtUp(mics) || !kRealTimePacing);
            return (steadyPolls = ok ? steadyPolls + 1 : 0) >= 100;
        }, 20000ms);
        EXPECT_TRUE(engine->startAutoAlign()) << engineFaultText(engine->lastFault());
        bool calm = true;
        float widestDriftGap = 0.0f;
        EXPECT_TRUE(waitForResult([&] {
            const auto mics = engine->micDiagnostics();
            calm = calm && caughtUp(mics);
            if (mics.size() == 2) widestDriftGap = std::max(widestDriftGap, driftGapPpm(mics));
        }));
        story += "settled " + std::to_string(steady) + ", calm " + std::to_string(calm) + ", widest drift gap " +
                 std::to_string(widestDriftGap) + " ppm, " + autoAlignText(engine->autoAlignOutcome());
        const auto mics = engine->micDiagnostics();
        for (size_t j = 0; j < mics.size(); ++j)
            story += "; mic " + std::to_string(j + 1) + ": lost " + std::to_string(mics[j].lostFrames) + ", dropped " +
                     std::to_string(mics[j].droppedFrames) + ", underruns " + std::to_string(mics[j].underruns) +
                     ", drift " + std::to_string(mics[j].driftPpm) + " ppm";
        story += "\n";
        return steady && calm;
    }

    test_support::TempFolder folder;
    std::string dir = folder.string();
    int leftModule = -1;
    testbed::Process awake;
    testbed::Process feed;
};

TEST_F(AlignmentTest, RefusesInOrder)
{
    EXPECT_FALSE(engine->startAutoAlign());
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::notMixing);

    ASSERT_TRUE(engine->startMixing(request({"Align-Left"}))) << engineFaultText(engine->lastFault());
    EXPECT_FALSE(engine->startAutoAlign());
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::tooFewMics);
    engine->stopMixing();

    ASSERT_TRUE(engine->startMixing(alignRequest())) << engineFaultText(engine->lastFault());
    EXPECT_EQ(engine->autoAlignProgress(), 0.0f);
    ASSERT_TRUE(engine->startAutoAlign()) << engineFaultText(engine->lastFault());
    EXPECT_TRUE(engine->isAutoAligning());
    EXPECT_FALSE(engine->startAutoAlign());
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::autoAlignRunning);

    // Stopping the mix abandons the run.
    engine->stopMixing();
    EXPECT_FALSE(engine->isAutoAligning());
    EXPECT_EQ(engine->autoAlignProgress(), 0.0f);
}

TEST_F(AlignmentTest, MeasuresAFiveMillisecondOffset)
{
    ASSERT_TRUE(engine->startMixing(alignRequest())) << engineFaultText(engine->lastFault());
    playDelayedStereo(240, 90);
    sleepMs(1300);
    // Stalls of the test server (the drift control pinned at its limit for seconds; some hours see
    // many) spoil a run as they would for a user, who would run it again; so does this test, up
    // to three times. An engine that measures wrong misses in every run.
    bool calm = false, exact = false;
    float measured = 0.0f;
    std::string story;
    for (int attempt = 0; attempt < (kRealTimePacing ? 3 : 1) && !exact; ++attempt) {
        engine->clearAlignment();
        story += "run " + std::to_string(attempt + 1) + ": ";
        const bool calmRun = alignOnceSettled(story);
        ASSERT_FALSE(HasFailure()) << story;
        if (!calmRun || !engine->autoAlignSucceeded()) continue;
        calm = true;
        measured = engine->alignmentDelaysMs()[0] * 48.0f;
        exact = std::fabs(measured - 240.0f) <= 2.0f;
    }
    EXPECT_FALSE(engine->isAutoAligning());
    EXPECT_EQ(engine->autoAlignProgress(), 0.0f);
    if (!engine->autoAlignSucceeded() && !calm) {
        GTEST_SKIP() << "the test server never stayed calm: " << autoAlignText(engine->autoAlignOutcome());
    }

    ASSERT_TRUE(engine->autoAlignSucceeded()) << autoAlignText(engine->autoAlignOutcome());
    const auto delays = engine->alignmentDelaysMs();
    ASSERT_EQ(delays.size(), 2u);
    EXPECT_EQ(delays[1], 0.0f);
    const AutoAlignOutcome& outcome = engine->autoAlignOutcome();
    EXPECT_EQ(outcome.result, AutoAlignResult::aligned);
    EXPECT_EQ(outcome.delaysMs.size(), 2u);
    EXPECT_EQ(outcome.delaysMs.back(), 0.0);

    engine->clearAlignment();
    EXPECT_EQ(engine->alignmentDelaysMs(), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_FALSE(engine->autoAlignSucceeded());
    EXPECT_EQ(engine->autoAlignOutcome().result, AutoAlignResult::none);

    if (!kRealTimePacing) return;
    if (!calm) GTEST_SKIP() << "the test server never stayed calm through a run";
    EXPECT_TRUE(exact) << "no calm run measured 240 +/- 2 frames; the last calm one " << measured << "\n" << story;
}

TEST_F(AlignmentTest, AMicThatDropsOutSpoilsTheRun)
{
    ASSERT_TRUE(engine->startMixing(alignRequest())) << engineFaultText(engine->lastFault());
    playDelayedStereo(0, 10);
    sleepMs(300);
    ASSERT_TRUE(engine->startAutoAlign()) << engineFaultText(engine->lastFault());
    sleepMs(1000);
    unload(leftModule);
    ASSERT_TRUE(waitForResult());
    EXPECT_FALSE(engine->autoAlignSucceeded());
    EXPECT_EQ(engine->autoAlignOutcome().result, AutoAlignResult::droppedOut);
    EXPECT_EQ(engine->alignmentDelaysMs(), (std::vector<float>{0.0f, 0.0f}));
}

}  // namespace
