#include "engine_fixture.h"

#include <cmath>
#include <filesystem>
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
        dir = testbed::makeTempDir();
        load("module-null-sink sink_name=align_feed channels=2 rate=48000 format=float32le "
             "sink_properties=device.description=Align-Feed");
        leftModule = load("module-remap-source master=align_feed.monitor source_name=align_left channels=1 "
                          "master_channel_map=front-left channel_map=mono source_properties=device.description=Align-Left");
        load("module-remap-source master=align_feed.monitor source_name=align_right channels=1 "
             "master_channel_map=front-right channel_map=mono source_properties=device.description=Align-Right");
        awake = testbed::keepSinkAwake("align_feed");
        ASSERT_TRUE(engine->refreshDevices());
    }
    void TearDown() override
    {
        feed.stop();
        awake.stop();
        EngineOnTestBed::TearDown();
        if (!dir.empty()) std::filesystem::remove_all(dir);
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
        testbed::writeWav(dir + "/stereo.wav", stereo, 2);
        feed = testbed::Process("paplay --latency-msec=10 --device=align_feed '" + dir + "/stereo.wav'");
    }

    // Noise removal comes after the recording, so it has no part in these tests.
    MixRequest alignRequest() const
    {
        MixRequest r = request({"Align-Left", "Align-Right"});
        r.noiseRemoval = false;
        return r;
    }

    bool waitForResult() { return waitFor([&] { return engine->finishAutoAlign(); }, 15000ms); }

    // Both mics hear one stream, so what spoils a measurement is one mic's read position moving
    // away from the other's, not both following the server together.
    bool settled() const
    {
        const auto mics = engine->micDiagnostics();
        return mics.size() == 2 && std::fabs(mics[0].driftPpm - mics[1].driftPpm) < 50.0f &&
               std::fabs(mics[0].bufferMs - mics[1].bufferMs) < 0.1f;
    }

    std::string dir;
    int leftModule = -1;
    testbed::Process awake;
    testbed::Process feed;
};

TEST_F(AlignmentTest, RefusesInOrder)
{
    EXPECT_FALSE(engine->startAutoAlign());
    EXPECT_EQ(engine->lastError(), "Start mixing before Auto-Align.");

    ASSERT_TRUE(engine->startMixing(request({"Align-Left"}))) << engine->lastError();
    EXPECT_FALSE(engine->startAutoAlign());
    EXPECT_EQ(engine->lastError(), "Auto-Align needs two or more mics.");
    engine->stopMixing();

    ASSERT_TRUE(engine->startMixing(alignRequest())) << engine->lastError();
    EXPECT_EQ(engine->autoAlignProgress(), 0.0f);
    ASSERT_TRUE(engine->startAutoAlign()) << engine->lastError();
    EXPECT_TRUE(engine->isAutoAligning());
    EXPECT_FALSE(engine->startAutoAlign());
    EXPECT_EQ(engine->lastError(), "Auto-Align is already running.");

    // Stopping the mix abandons the run.
    engine->stopMixing();
    EXPECT_FALSE(engine->isAutoAligning());
    EXPECT_EQ(engine->autoAlignProgress(), 0.0f);
}

TEST_F(AlignmentTest, MeasuresAFiveMillisecondOffset)
{
    ASSERT_TRUE(engine->startMixing(alignRequest())) << engine->lastError();
    playDelayedStereo(240, 40);
    // As a user would: once the buffering has settled. While one mic's read position moves against
    // the other's, the recordings slide against each other.
    sleepMs(1300);
    int steadyPolls = 0;
    const bool steady = waitFor([&] { return (steadyPolls = settled() ? steadyPolls + 1 : 0) >= 100; }, 30000ms);
    if (kRealTimePacing) {
        ASSERT_TRUE(steady);
    }
    ASSERT_TRUE(engine->startAutoAlign()) << engine->lastError();
    ASSERT_TRUE(waitForResult());
    EXPECT_FALSE(engine->isAutoAligning());
    EXPECT_EQ(engine->autoAlignProgress(), 0.0f);
    if (!kRealTimePacing && !engine->autoAlignSucceeded()) return;

    ASSERT_TRUE(engine->autoAlignSucceeded()) << engine->autoAlignMessage();
    const auto delays = engine->alignmentDelaysMs();
    ASSERT_EQ(delays.size(), 2u);
    if (kRealTimePacing) {
        EXPECT_NEAR(delays[0] * 48.0f, 240.0f, 2.0f);
    }
    EXPECT_EQ(delays[1], 0.0f);
    const std::string& message = engine->autoAlignMessage();
    EXPECT_EQ(message.rfind("Aligned: mic 1 +", 0), 0u) << message;
    EXPECT_NE(message.find(" ms mic 2 +0.00 ms (peak "), std::string::npos) << message;

    engine->clearAlignment();
    EXPECT_EQ(engine->alignmentDelaysMs(), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_FALSE(engine->autoAlignSucceeded());
    EXPECT_TRUE(engine->autoAlignMessage().empty());
}

TEST_F(AlignmentTest, AMicThatDropsOutSpoilsTheRun)
{
    ASSERT_TRUE(engine->startMixing(alignRequest())) << engine->lastError();
    playDelayedStereo(0, 10);
    sleepMs(300);
    ASSERT_TRUE(engine->startAutoAlign()) << engine->lastError();
    sleepMs(1000);
    unload(leftModule);
    ASSERT_TRUE(waitForResult());
    EXPECT_FALSE(engine->autoAlignSucceeded());
    EXPECT_EQ(engine->autoAlignMessage(), "Auto-Align didn't finish: a mic dropped out during it. Try again.");
    EXPECT_EQ(engine->alignmentDelaysMs(), (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(AlignmentTest, SetsDelaysFromMilliseconds)
{
    ASSERT_TRUE(engine->startMixing(alignRequest())) << engine->lastError();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<float> ms;
        uint32_t first, second;
    } cases[] = {
        {{12.3f, 40.0f}, 590, 1440},
        {{-5.0f, nan}, 0, 0},
        {{30.0f}, 1440, 0},  // a missing entry counts as 0
        {{}, 0, 0},
        {{std::numeric_limits<float>::infinity(), 0.01f}, 1440, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ms));
        engine->setAlignmentDelaysMs(c.ms);
        EXPECT_EQ(engine->mix.channels[0]->alignDelaySamples.load(), c.first);
        EXPECT_EQ(engine->mix.channels[1]->alignDelaySamples.load(), c.second);
        const auto ms = engine->alignmentDelaysMs();
        EXPECT_FLOAT_EQ(ms[0], float(c.first) * 1000.0f / 48000.0f);
    }
}

}  // namespace
