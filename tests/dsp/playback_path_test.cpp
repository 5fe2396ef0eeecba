// The playback function end to end on a prepared mix (no devices), and its last stages.
#include "auto_align.h"
#include "float_mode.h"
#include "meters.h"
#include "playback_path.h"
#include "prepared_mix.h"

#include "test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

// At 48 kHz this is 10 ms, so three blocks make the 30 ms a mic's ring must hold before it joins.
constexpr uint32_t kBlock = 480;

// All cases go through one call as a single buffer, so the meters are checked on the same seven
// samples as the clamp.
TEST(OutputClamp, NothingNonFiniteOrBeyondFullScaleLeaves)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        float out;
    };
    // Infinities become silence like NaN, not full scale; only finite samples are clamped to the
    // nearer limit, and exactly -1 passes unchanged.
    const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0.0f}, {kInf, 0.0f}, {-kInf, 0.0f},
                          {1.5f, 1.0f}, {-1.5f, -1.0f}, {0.25f, 0.25f}, {-1.0f, -1.0f}};
    PreparedMix prepared({});
    std::vector<float> buffer;
    for (const Case& c : cases) buffer.push_back(c.in);
    clampAndMeterOutput(prepared.mix, buffer.data(), static_cast<uint32_t>(buffer.size()));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].in);
        EXPECT_EQ(buffer[i], cases[i].out);
    }
    // The level is taken from the clamped samples: the squares sum to 3.0625, the RMS is about
    // 0.661, and one call brings the level from 0 to 0.3 of that, about 0.198. The peak has no
    // such smoothing and reads 1 at once.
    const double meanSquare = (1.0 + 1.0 + 0.0625 + 1.0) / 7.0;
    EXPECT_FLOAT_EQ(prepared.mix.meters.level.load(), 0.3f * static_cast<float>(std::sqrt(meanSquare)));
    EXPECT_EQ(prepared.mix.meters.peak.load(), 1.0f);
}

// The mix Denoiser gives back whole frames only; what it can't give back yet is silence.
TEST(MixNoisePass, AShortReturnZeroesTheTail)
{
    struct Case {
        uint32_t frames;
        uint32_t returned;
    };
    // 40 frames don't fill a 480-frame block, so nothing comes back; 500 give back one block and
    // leave 20 samples to zero; 480 leave no tail.
    for (const Case c : {Case{40, 0}, Case{500, 480}, Case{480, 480}}) {
        SCOPED_TRACE(c.frames);
        PreparedMix prepared({.mics = 1, .mixNoiseRemoval = true});
        std::vector<float> buffer = noise(kBlock, 0.3f, 1);
        runMixNoisePass(prepared.mix, buffer.data(), kBlock);  // RNNoise's first frame is silent
        buffer = noise(c.frames, 0.3f, c.frames);
        runMixNoisePass(prepared.mix, buffer.data(), c.frames);
        // Checked as well as the tail, since a pass that silenced the whole buffer would satisfy
        // the zero check alone.
        bool anySound = false;
        for (uint32_t i = 0; i < c.returned; ++i) anySound = anySound || buffer[i] != 0.0f;
        EXPECT_EQ(anySound, c.returned > 0);
        for (uint32_t i = c.returned; i < c.frames; ++i) ASSERT_EQ(buffer[i], 0.0f) << i;
    }
}

bool denormalsFlushed()
{
    // 1e-40 lies below the smallest normal float, about 1.2e-38, so its half is nonzero only while
    // denormals are kept. Volatile makes the processor do the multiplication at run time, in the
    // mode then in force, instead of the compiler folding it.
    volatile float tiny = 1e-40f;
    volatile float half = tiny * 0.5f;
    return half == 0.0f;
}

TEST(FloatMode, TheScopeFlushesDenormalsAndRestoresTheCallersMode)
{
    if (!flushDenormalsSupported()) GTEST_SKIP() << "no flush-to-zero mode on this processor";
    // The thread must start out keeping denormals, or the last check couldn't tell a restored mode
    // from one left on.
    ASSERT_FALSE(denormalsFlushed());
    {
        const FlushDenormalsScope outer;
        EXPECT_TRUE(denormalsFlushed());
        { const FlushDenormalsScope inner; }
        EXPECT_TRUE(denormalsFlushed()) << "an inner scope restores the outer one's mode";
    }
    EXPECT_FALSE(denormalsFlushed());
}

TEST(FloatMode, PlaybackRestoresTheCallersModeOnEveryWayOut)
{
    if (!flushDenormalsSupported()) GTEST_SKIP() << "no flush-to-zero mode on this processor";
    PreparedMix running({.mics = 2, .noiseRemoval = true});
    LiveMix idle;
    struct Case {
        const char* name;
        LiveMix* mix;
        uint32_t frames;
    };
    // Each row takes renderPlayback through a different kind of call; 1000 frames are two blocks
    // of 480 and 40 over, and the output buffer is sized for that largest case.
    const Case cases[] = {{"no channels", &idle, kBlock}, {"running mix", &running.mix, kBlock},
                          {"zero frames", &running.mix, 0}, {"uneven buffer", &running.mix, 1000}};
    std::vector<float> output(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderPlayback(*c.mix, output.data(), c.frames);
        EXPECT_FALSE(denormalsFlushed());
        {
            // The second call starts with flushing on. A way out that simply switched flushing
            // off, instead of putting back what it found, would pass the check above and fail
            // here.
            const FlushDenormalsScope callerFlushes;
            renderPlayback(*c.mix, output.data(), c.frames);
            EXPECT_TRUE(denormalsFlushed());
        }
    }
}

// A tone into mic 1 and silence into mic 2, one capture block per callback. Each mic joins the mix
// once its ring holds 30 ms plus its alignment delay, and the limiter adds 119 samples.
TEST(Playback, ToneComesOutAtTheExpectedDelayAndMicOneTakesTheMix)
{
    struct Case {
        uint32_t alignDelay;
        size_t firstSound;
    };
    // One block is written before each render, so with no delay the ring first holds 1440 frames
    // in the third callback, whose output starts at 2 * 480. A delay of 480 needs 1920 frames, the
    // fourth callback; 1440 needs 2880, the sixth.
    for (const Case c : {Case{0, 2 * kBlock + 119}, Case{480, 3 * kBlock + 119}, Case{1440, 5 * kBlock + 119}}) {
        SCOPED_TRACE(c.alignDelay);
        PreparedMix prepared({.mics = 2});
        LiveMix& mix = prepared.mix;
        InputChannel& talker = prepared.channel(0);
        InputChannel& quiet = prepared.channel(1);
        talker.alignDelaySamples = c.alignDelay;
        const std::vector<float> silence(kBlock, 0.0f);
        std::vector<float> tone(kBlock);
        std::vector<float> output;
        std::vector<float> block(kBlock);
        for (uint32_t callback = 0; callback < 200; ++callback) {
            for (uint32_t j = 0; j < kBlock; ++j) {
                // A cosine starts at its peak; a sine's first sample would be 0 and the search for
                // the first sound would land one sample late. The phase runs on across callbacks,
                // so block edges make no clicks.
                tone[j] = 0.5f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 1000.0 *
                                                             (callback * kBlock + j) / 48000.0));
            }
            writeCapture(talker, tone.data(), kBlock);
            writeCapture(quiet, silence.data(), kBlock);
            renderPlayback(mix, block.data(), kBlock);
            output.insert(output.end(), block.begin(), block.end());
        }

        size_t firstSound = 0;
        while (firstSound < output.size() && output[firstSound] == 0.0f) ++firstSound;
        EXPECT_EQ(firstSound, c.firstSound);
        float lastPeak = 0.0f;
        // Only the last block, nearly 2 s in, is measured, so the gains have had time to settle.
        for (size_t i = output.size() - kBlock; i < output.size(); ++i) lastPeak = std::max(lastPeak, std::fabs(output[i]));
        EXPECT_NEAR(lastPeak, 0.5f, 0.02f) << "one talker comes out at its own level";

        EXPECT_GT(talker.published.share.load(), 0.9f);
        EXPECT_LT(quiet.published.share.load(), 0.1f);
        EXPECT_GT(talker.published.level.load(), 0.3f);
        EXPECT_GT(talker.published.peak.load(), 0.45f);
        EXPECT_EQ(quiet.published.level.load(), 0.0f);
        EXPECT_GT(mix.meters.level.load(), 0.3f);
        EXPECT_GT(mix.meters.peak.load(), 0.45f);
        EXPECT_EQ(mix.meters.loudnessDb.load(), 0.0f) << "even loudness is off";
        // 48 frames are 1 ms, so an alignment delay of 1440 expects about 60 ms; the tolerance is
        // one block.
        EXPECT_NEAR(talker.published.bufferMs.load(), 30.0f + static_cast<float>(c.alignDelay) / 48.0f, 10.0f);
        for (InputChannel* channel : {&talker, &quiet}) {
            EXPECT_EQ(channel->published.lostFrames.load(), 0u);
            EXPECT_EQ(channel->published.droppedFrames.load(), 0u);
        }
    }
}

// Both mics hear the same noise; the run ends after exactly 600 blocks with identical recordings,
// unless a mic stops delivering, which breaks it.
TEST(Playback, AutoAlignRecordsEveryMicBlockForBlock)
{
    for (const bool micTwoDropsOut : {false, true}) {
        SCOPED_TRACE(micTwoDropsOut);
        PreparedMix prepared({.mics = 2});
        LiveMix& mix = prepared.mix;
        std::vector<float> block(kBlock);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
        // Both mics get the very same samples, which is what lets the recordings be compared for
        // equality. The block is also the render's output buffer, so it has to be refilled before
        // every write.
        auto feed = [&](bool micTwo) {
            for (float& x : block) x = dist(rng);
            writeCapture(prepared.channel(0), block.data(), kBlock);
            if (micTwo) writeCapture(prepared.channel(1), block.data(), kBlock);
        };
        // Three blocks fill each ring to the 30 ms at which its mic joins, so both are already
        // playing when the recording is prepared.
        for (int i = 0; i < 3; ++i) {
            feed(true);
            renderPlayback(mix, block.data(), kBlock);
        }
        ASSERT_TRUE(prepareAutoAlignRecording(mix));

        for (uint32_t callback = 1; callback <= 600; ++callback) {
            feed(!micTwoDropsOut || callback < 300);
            renderPlayback(mix, block.data(), kBlock);
            // The run has to end on callback 600, neither sooner nor later, even when mic 2 gets
            // nothing from callback 300 on: a dropout sets the interrupted flag but doesn't
            // shorten the run. 600 * 480 gives the 288000 frames expected below.
            const bool done = callback == 600;
            ASSERT_EQ(mix.autoAlign.state.load() == static_cast<uint32_t>(AutoAlignState::Recorded), done) << callback;
        }
        EXPECT_EQ(mix.autoAlign.progressFrames.load(), 288000u);
        EXPECT_EQ(mix.autoAlign.interrupted.load(), micTwoDropsOut);
        if (!micTwoDropsOut) {
            EXPECT_EQ(prepared.channel(0).autoAlign.recording, prepared.channel(1).autoAlign.recording);
            // Equal recordings could both be empty at the end; a nonzero last sample shows they
            // were filled to the final frame.
            EXPECT_NE(prepared.channel(0).autoAlign.recording[287999], 0.0f);
        }
        feed(true);
        renderPlayback(mix, block.data(), kBlock);
        EXPECT_EQ(mix.autoAlign.progressFrames.load(), 288000u) << "a finished run records no more";
        releaseAutoAlignRecordings(mix);
    }
}

}  // namespace
