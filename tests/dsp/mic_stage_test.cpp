// The per-mic stage: resampler, non-finite guard, DC filter, Auto-Align copy, Denoiser, lost frames.
#include "auto_align.h"
#include "mic_stage.h"
#include "prepared_mix.h"

#include "test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// The DC filter as it must act on a block that passed the resampler unchanged.
std::vector<float> dcFiltered(const std::vector<float>& input)
{
    std::vector<float> out(input.size());
    // The filter starts from rest, so the result only matches a channel's first block.
    float x1 = 0.0f;
    float y1 = 0.0f;
    for (size_t i = 0; i < input.size(); ++i) {
        // A one-pole high-pass with its corner near 10 Hz at 48 kHz: a constant 0.5 comes out as
        // 0.5, then 0.499345, and decays towards 0. The tests compare samples exactly, so the
        // order of the operations counts.
        out[i] = input[i] - x1 + 0.99869f * y1;
        x1 = input[i];
        y1 = out[i];
    }
    return out;
}

TEST(MicStage, AtUnityRateTheFirstBlockIsTheInputAndTakesTwoExtraFrames)
{
    for (const uint32_t n : {1u, 40u, 480u}) {
        SCOPED_TRACE(n);
        // A new mix for each size, since the read position and the filter state carry over from
        // block to block.
        PreparedMix prepared({});
        InputChannel& channel = prepared.channel(0);
        const std::vector<float> input = noise(2000, 0.5f, n);
        writeCapture(channel, input.data(), 2000);

        readMicBlock(prepared.mix, channel, n, false);
        ASSERT_EQ(channel.playback.blockLength, n);
        // For a block of 480 this leaves 1518 of the 2000 frames; the second block then takes 480
        // and leaves 1038.
        EXPECT_EQ(ringFrames(channel), 2000 - (n + 2));
        // An exact match with the filtered input shows that the resampler alters nothing at unity
        // rate.
        const std::vector<float> expected = dcFiltered({input.begin(), input.begin() + n});
        for (uint32_t j = 0; j < n; ++j) ASSERT_EQ(channel.playback.block[j], expected[j]) << j;

        readMicBlock(prepared.mix, channel, n, false);  // from then on, n in for n out
        EXPECT_EQ(ringFrames(channel), 2000 - (2 * n + 2));
        EXPECT_EQ(channel.published.lostFrames.load(), 0u);
    }
}

// What the ring can't supply is silence in its place, lost and owed (a fresh read position takes
// 482 frames for a block); while Auto-Align records, that breaks the run.
TEST(MicStage, AShortRingIsMadeUpWithSilenceCountedAsLostAndOwed)
{
    struct Case {
        uint32_t inRing;
        uint32_t missing;
    };
    // In each row the two numbers add up to 482. The last two rows sit on either side of the
    // border: one frame short already counts as a loss, a full supply doesn't.
    for (const Case c : {Case{0, 482}, Case{1, 481}, Case{100, 382}, Case{481, 1}, Case{482, 0}}) {
        SCOPED_TRACE(c.inRing);
        PreparedMix prepared({.mics = 2});
        LiveMix& mix = prepared.mix;
        ASSERT_TRUE(prepareAutoAlignRecording(mix));
        // Pretends two blocks are already recorded, so this one must land at 960 to 1439 and not
        // at the start.
        mix.autoAlign.recordedFrames = 960;
        InputChannel& channel = prepared.channel(0);
        writeConstant(channel, c.inRing, 0.25f);

        readMicBlock(mix, channel, 480, true);

        EXPECT_EQ(channel.playback.blockLength, 480u);
        EXPECT_EQ(channel.published.lostFrames.load(), c.missing);
        EXPECT_EQ(channel.playback.owedFrames, c.missing);
        EXPECT_EQ(mix.autoAlign.interrupted.load(), c.missing > 0);
        // Skipped when the ring holds next to nothing, as the block may then begin with silence.
        if (c.inRing > 3) {
            EXPECT_NE(channel.autoAlign.recording[960], 0.0f);
        }
        // The end of the recorded block must agree with the block played, even where the ring had
        // run out and silence took its place.
        EXPECT_EQ(channel.autoAlign.recording[960 + 479], channel.playback.block[479]);
        releaseAutoAlignRecordings(mix);
    }
}

TEST(MicStage, NonFiniteInputBecomesZeroAndTheDcStateStaysFinite)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (const float bad : {kInf, -kInf, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        PreparedMix prepared({});
        InputChannel& channel = prepared.channel(0);
        // Exactly what a fresh read position takes for 480 frames, so no made-up silence gets into
        // the block.
        std::vector<float> input = noise(482, 0.5f, 7);
        input[200] = bad;
        // Two neighbouring infinities of opposite sign would turn into a NaN in any sum of the
        // two, so each must be replaced before the resampler or the filter combines them.
        input[201] = -bad;
        writeCapture(channel, input.data(), 482);

        readMicBlock(prepared.mix, channel, 480, false);

        ASSERT_EQ(channel.playback.blockLength, 480u);
        for (uint32_t j = 0; j < 480; ++j) ASSERT_TRUE(std::isfinite(channel.playback.block[j])) << j;
        // The filter feeds its last output back in, so a single non-finite value kept here would
        // spoil every later block.
        EXPECT_TRUE(std::isfinite(channel.playback.dcState[0]));
        EXPECT_TRUE(std::isfinite(channel.playback.dcState[1]));
    }
}

TEST(MicStage, ANonFiniteDcStateStartsAgainFromRest)
{
    PreparedMix prepared({});
    InputChannel& channel = prepared.channel(0);
    // Plants a broken state directly. The block must then equal dcFiltered's output, which starts
    // from zeros.
    channel.playback.dcState = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    const std::vector<float> input = noise(482, 0.5f, 3);
    writeCapture(channel, input.data(), 482);
    readMicBlock(prepared.mix, channel, 480, false);
    const std::vector<float> expected = dcFiltered({input.begin(), input.begin() + 480});
    for (uint32_t j = 0; j < 480; ++j) ASSERT_EQ(channel.playback.block[j], expected[j]) << j;
}

// RNNoise is fed 16-bit sample values: ±1.2 hit the limits, and a NaN must not reach it.
TEST(Denoiser, ScalesIntoTheSixteenBitRange)
{
    PreparedMix prepared({.mics = 1, .noiseRemoval = true});
    LiveMix& mix = prepared.mix;
    std::vector<float> frame = noise(480, 0.1f, 11);
    struct Case {
        float in;
        float scaled;
    };
    // The scale is 32768: 0.5 gives 16384 and -1.0 just fits, while 1.0 would give 32768 and is
    // limited to 32767. The last value is 32767/32768, the largest input that needs no limiting.
    const Case cases[] = {{1.2f, 32767.0f},       {-1.2f, -32768.0f}, {0.5f, 16384.0f},
                          {-1.0f, -32768.0f},     {1.0f, 32767.0f},   {std::nanf(""), 0.0f},
                          {0.999969482421875f, 32767.0f}};
    for (size_t i = 0; i < std::size(cases); ++i) frame[i] = cases[i].in;
    // Outside the range of a probability, so the checks below fail if process never writes it.
    float voice = -1.0f;

    Denoiser& denoiser = prepared.channel(0).playback.denoiser;
    EXPECT_EQ(denoiser.process(mix.playback.denoiseScratch, frame.data(), 480, voice), 480u);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].in);
        // The scratch input still holds the scaled frame after process returns, which is what
        // makes this check possible.
        EXPECT_EQ(mix.playback.denoiseScratch.in[i], cases[i].scaled);
    }
    EXPECT_GE(voice, 0.0f);
    EXPECT_LE(voice, 1.0f);
    for (int block = 0; block < 5; ++block) {  // the NaN left RNNoise's state intact
        // Filled afresh for each block because process works in place and leaves its output in
        // frame.
        frame = noise(480, 0.1f, 20 + static_cast<uint32_t>(block));
        denoiser.process(mix.playback.denoiseScratch, frame.data(), 480, voice);
        for (float x : frame) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(Denoiser, AShortBlockWaitsForAWholeFrameAndCountsAsLost)
{
    PreparedMix prepared({.mics = 1, .noiseRemoval = true});
    LiveMix& mix = prepared.mix;
    InputChannel& channel = prepared.channel(0);
    const std::vector<float> input = noise(4000, 0.3f, 5);
    // Far more than the two reads below need, so the lost frames counted can only come from the
    // Denoiser waiting, not from a short ring.
    writeCapture(channel, input.data(), 4000);

    readMicBlock(mix, channel, 40, false);
    // 40 frames are too few for RNNoise's 480, so they wait in the input fifo and the mic adds
    // nothing to this block.
    EXPECT_EQ(channel.playback.blockLength, 0u);
    EXPECT_EQ(channel.published.lostFrames.load(), 40u);
    EXPECT_EQ(channel.playback.denoiser.inFifo.fill, 40u);
    EXPECT_EQ(channel.playback.voiceProbability, 0.0f) << "no frame processed yet";

    // 40 waiting plus 480 new makes 520: one frame of 480 is processed and 40 stay behind. The
    // backlog remains as delay, so the loss is counted only once.
    readMicBlock(mix, channel, 480, false);
    EXPECT_EQ(channel.playback.blockLength, 480u);
    EXPECT_EQ(channel.published.lostFrames.load(), 40u);
    EXPECT_EQ(channel.playback.denoiser.inFifo.fill, 40u);
    EXPECT_EQ(channel.playback.denoiser.outFifo.fill, 0u);
}

}  // namespace
