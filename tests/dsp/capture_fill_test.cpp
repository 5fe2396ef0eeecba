// The capture write into the ring and the fill-level control that keeps each ring at its target.
#include "playback_path.h"
#include "prepared_mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

TEST(CaptureWrite, WritesWhatFitsBoostedAndCountsTheRestAsDropped)
{
    struct Case {
        const char* name;
        uint32_t alreadyRead;  // frames written and read before, to move the write position
        uint32_t alreadyHeld;  // frames in the ring before the write
        uint32_t frames;
        int32_t boostDb;
        uint32_t expectWritten;
    };
    const Case cases[] = {
        {"empty ring", 0, 0, 480, 0, 480},
        {"boosted by 20 dB", 0, 0, 480, 20, 480},
        {"write wraps past the ring's end", 7000, 0, 1000, 5, 1000},
        {"nearly full ring", 0, 7500, 480, 0, 180},
        {"full ring", 0, 7680, 480, 0, 0},
        {"full after wrapping", 7000, 7680, 100, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedMix prepared({});
        InputChannel& channel = prepared.channel(0);
        channel.boostGain = boostGainForDb(c.boostDb);
        writeConstant(channel, c.alreadyRead, 0.0f);
        readRing(channel, c.alreadyRead);
        writeConstant(channel, c.alreadyHeld, 0.0f);

        std::vector<float> input(c.frames);
        std::iota(input.begin(), input.end(), 1.0f);
        for (float& x : input) x *= 0.001f;
        writeCapture(channel, input.data(), c.frames);

        EXPECT_EQ(channel.droppedFrames.load(), c.frames - c.expectWritten);
        readRing(channel, c.alreadyHeld);
        const std::vector<float> written = readRing(channel, c.frames);
        ASSERT_EQ(written.size(), c.expectWritten);
        for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], input[i] * channel.boostGain) << i;
    }
}

TEST(CaptureWrite, NoInputWritesAndCountsNothing)
{
    PreparedMix prepared({});
    writeCapture(prepared.channel(0), nullptr, 480);
    EXPECT_EQ(ringFrames(prepared.channel(0)), 0u);
    EXPECT_EQ(prepared.channel(0).droppedFrames.load(), 0u);
}

// Priming trims the excess silently; a primed ring that runs more than 90 ms over its target drops
// back to it in one step, and those frames count as dropped (the first frame over is the boundary).
TEST(FillLevel, PrimingDiscardsUncountedAndOverfillDiscardsCounted)
{
    for (const uint32_t alignDelay : {0u, 590u, 1440u}) {
        SCOPED_TRACE(alignDelay);
        PreparedMix prepared({});
        InputChannel& channel = prepared.channel(0);
        channel.alignDelaySamples = alignDelay;
        const uint32_t target = 1440 + alignDelay;

        writeConstant(channel, target - 1, 0.1f);
        updateFillLevel(channel);
        EXPECT_FALSE(channel.primed);
        EXPECT_FLOAT_EQ(channel.bufferMs.load(), static_cast<float>(target - 1) / 48.0f);

        writeConstant(channel, 561, 0.1f);
        updateFillLevel(channel);
        EXPECT_TRUE(channel.primed);
        EXPECT_EQ(ringFrames(channel), target);
        EXPECT_EQ(channel.droppedFrames.load(), 0u);
        EXPECT_FLOAT_EQ(channel.bufferMs.load(), static_cast<float>(target) / 48.0f);

        writeConstant(channel, 4320, 0.1f);  // exactly at the limit: kept
        updateFillLevel(channel);
        EXPECT_EQ(ringFrames(channel), alignDelay + 5760);
        EXPECT_EQ(channel.droppedFrames.load(), 0u);

        writeConstant(channel, 1, 0.1f);
        updateFillLevel(channel);
        EXPECT_TRUE(channel.primed);
        EXPECT_EQ(ringFrames(channel), target);
        EXPECT_EQ(channel.droppedFrames.load(), 4321u);
        EXPECT_EQ(channel.fillAverage, static_cast<float>(target));
    }
}

// A mic and an output run as their devices do: per playback callback the mic delivers some whole
// blocks (its pattern) plus its clock's difference in frames, and the output reads 480 frames at the
// control's rate. Tracks where the read position went against a reader at exactly 1.0.
struct ClockedLoop {
    explicit ClockedLoop(InputChannel& c) : channel(c)
    {
        writeConstant(channel, 1440, 0.0f);
        updateFillLevel(channel);
        EXPECT_TRUE(channel.primed);
        readRing(channel, 480);  // the priming callback's own block
    }
    void callback(uint32_t deliveredBlocks, double micDriftPpm)
    {
        owedToRing += 480.0 * micDriftPpm * 1e-6;
        const auto extra = static_cast<int32_t>(owedToRing);
        owedToRing -= extra;
        const int32_t delivered = static_cast<int32_t>(480 * deliveredBlocks) + extra;
        if (delivered > 0) writeConstant(channel, static_cast<uint32_t>(delivered), 0.0f);
        if (delivered < 0) readRing(channel, static_cast<uint32_t>(-delivered));
        updateFillLevel(channel);
        const double toRead = 480.0 * double(channel.rateRatio) + owedFromRing;
        const auto read = static_cast<uint32_t>(toRead);
        owedFromRing = toRead - read;
        readRing(channel, read);
        readAhead += 480.0 * (double(channel.rateRatio) - 1.0);
    }
    InputChannel& channel;
    double owedToRing = 0.0, owedFromRing = 0.0;
    double readAhead = 0.0;  // frames read beyond a reader at exactly the output's rate: the delay's change
};

// A mic's clock off by hundreds or thousands of ppm is learned: the correction settles on the
// difference and the fill comes back to its target, without a dropout or a discard on the way.
TEST(FillLevel, ReadRateLearnsTheMicsClockAndKeepsTheFillAtItsTarget)
{
    for (const double ppm : {0.0, 300.0, -300.0, 2000.0}) {
        SCOPED_TRACE(ppm);
        PreparedMix prepared({});
        InputChannel& channel = prepared.channel(0);
        ClockedLoop loop(channel);
        for (int i = 0; i < 60000; ++i) loop.callback(1, ppm);  // 10 minutes
        EXPECT_NEAR(double(channel.driftPpm.load()), ppm, 5.0);
        EXPECT_NEAR(channel.bufferMs.load(), 30.0f, 0.5f);
        EXPECT_EQ(channel.underruns.load(), 0u);
        EXPECT_EQ(channel.droppedFrames.load(), 0u);
    }
}

// Deliveries in bursts on one clock: a block late then two at once, a mic whose callbacks swap order
// with the output's, an output that reads three blocks at once. The fill swings by up to two
// blocks, yet once settled the read rate stays within what Diagnostics calls healthy and the mic's
// delay moves by less than half a millisecond in any two seconds.
TEST(FillLevel, DeliveryBurstsOnOneClockMoveNeitherRateNorDelay)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> pattern;  // blocks delivered before each playback callback, repeated
    };
    std::vector<uint32_t> lateEvery3s(300, 1);
    lateEvery3s[100] = 0;
    lateEvery3s[101] = 2;
    std::vector<uint32_t> outputBurst(250, 1);
    outputBurst[0] = 3;
    outputBurst[1] = 0;
    outputBurst[2] = 0;
    std::vector<uint32_t> orderWandering;  // swaps for a few seconds, then holds for a few
    for (int i = 0; i < 200; ++i) orderWandering.push_back(i % 2 == 0 ? 2 : 0);
    for (int i = 0; i < 300; ++i) orderWandering.push_back(1);
    const Case cases[] = {
        {"a block late every 3 s", lateEvery3s},
        {"the callbacks swap order every time", {2, 0}},
        {"swapping for a while, then not", orderWandering},
        {"the output reads three blocks at once", outputBurst},
    };
    const size_t kSettled = 9000;  // 90 s: the control has found where the pattern leaves the fill
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedMix prepared({});
        InputChannel& channel = prepared.channel(0);
        ClockedLoop loop(channel);
        std::vector<double> readAhead;
        float worstPpm = 0.0f;
        for (size_t i = 0; i < 18000; ++i) {  // three minutes
            loop.callback(c.pattern[i % c.pattern.size()], 0.0);
            readAhead.push_back(loop.readAhead);
            if (i >= kSettled) worstPpm = std::max(worstPpm, std::fabs(channel.driftPpm.load()));
        }
        double worstMove = 0.0;
        for (size_t i = kSettled; i < readAhead.size(); ++i)
            worstMove = std::max(worstMove, std::fabs(readAhead[i] - readAhead[i - 200]));
        EXPECT_LE(worstPpm, 200.0f);
        EXPECT_LE(worstMove, 24.0) << "frames in 2 s";
        EXPECT_EQ(channel.underruns.load(), 0u);
    }
}

// A new alignment is carried out by reading slower or faster at 4000 ppm until the fill stands at
// the new target: 590 frames (12.3 ms) in about 3 s, and back again when it is cleared.
TEST(FillLevel, NewAlignmentArrivesAtAFixedRate)
{
    PreparedMix prepared({});
    InputChannel& channel = prepared.channel(0);
    ClockedLoop loop(channel);
    for (int i = 0; i < 500; ++i) loop.callback(1, 0.0);
    for (const uint32_t alignDelay : {590u, 0u}) {
        SCOPED_TRACE(alignDelay);
        const double before = loop.readAhead;
        channel.alignDelaySamples = alignDelay;
        loop.callback(1, 0.0);
        EXPECT_NEAR(double(channel.driftPpm.load()), alignDelay > 0 ? -4000.0 : 4000.0, 10.0);
        for (int i = 0; i < 400; ++i) loop.callback(1, 0.0);
        EXPECT_NEAR(loop.readAhead - before, alignDelay > 0 ? -590.0 : 590.0, 5.0);
        EXPECT_NEAR(channel.bufferMs.load(), (1440.0f + static_cast<float>(alignDelay)) / 48.0f, 0.2f);
        EXPECT_LE(std::fabs(channel.driftPpm.load()), 20.0f);
    }
}

// A fill held away from its target drives the correction to its limit, ±5000 ppm, and no further.
TEST(FillLevel, CorrectionStopsAtItsLimit)
{
    for (const int32_t framesAboveTarget : {1000, -1000}) {
        SCOPED_TRACE(framesAboveTarget);
        PreparedMix prepared({});
        InputChannel& channel = prepared.channel(0);
        writeConstant(channel, 1440, 0.0f);
        updateFillLevel(channel);
        ASSERT_TRUE(channel.primed);
        if (framesAboveTarget > 0) writeConstant(channel, static_cast<uint32_t>(framesAboveTarget), 0.0f);
        if (framesAboveTarget < 0) readRing(channel, static_cast<uint32_t>(-framesAboveTarget));

        for (int i = 0; i < 30000; ++i) updateFillLevel(channel);

        const float limit = framesAboveTarget > 0 ? 5000.0f : -5000.0f;
        EXPECT_FLOAT_EQ(channel.driftPpm.load(), limit);
        EXPECT_FLOAT_EQ(channel.rateRatio, 1.0f + limit / 1e6f);
        EXPECT_FLOAT_EQ(channel.bufferMs.load(), static_cast<float>(1440 + framesAboveTarget) / 48.0f);
    }
}

TEST(FillLevel, UnderrunReturnsToPrimingAndResetsResamplerAndDenoiserFifos)
{
    PreparedMix prepared({.mics = 1, .noiseRemoval = true});
    LiveMix& mix = prepared.mix;
    InputChannel& channel = prepared.channel(0);
    channel.alignDelaySamples = 100;
    writeConstant(channel, 1540, 0.2f);
    updateFillLevel(channel);
    ASSERT_TRUE(channel.primed);
    ASSERT_EQ(channel.underruns.load(), 0u) << "the first priming is no underrun";
    readMicBlock(mix, channel, 40, false);  // leaves 40 samples waiting in the Denoiser
    ASSERT_EQ(channel.denoiser.inFifo.fill, 40u);
    ASSERT_NE(channel.history[3], 0.0f);
    readRing(channel, 10000);
    const uint64_t lost = channel.lostFrames.load();

    std::vector<float> output(480);
    renderPlayback(mix, output.data(), 480);

    EXPECT_FALSE(channel.primed);
    EXPECT_EQ(channel.history, (std::array<float, 4>{}));
    EXPECT_EQ(channel.readPhase, 3.0);
    EXPECT_EQ(channel.denoiser.inFifo.fill, 0u);
    EXPECT_EQ(channel.denoiser.inFifo.readIndex, 0u);
    EXPECT_EQ(channel.denoiser.outFifo.fill, 0u);
    EXPECT_EQ(channel.fillAverage, 1540.0f);
    EXPECT_EQ(channel.lostFrames.load(), lost) << "a priming mic loses nothing";
    EXPECT_EQ(channel.blockLength, 0u);
    EXPECT_EQ(channel.underruns.load(), 1u);
    renderPlayback(mix, output.data(), 480);
    EXPECT_EQ(channel.underruns.load(), 1u) << "staying in priming is the same underrun";
}

}  // namespace
