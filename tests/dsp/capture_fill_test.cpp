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

constexpr int64_t kMs = 1'000'000;  // in nanoseconds

// The range of buffer figures a channel published once settled, for a fill that should hold at the
// target whatever the timing of deliveries and requests.
struct BufferRange {
    float lowest = 1e9f;
    float highest = 0.0f;
    void note(const InputChannel& channel)
    {
        lowest = std::min(lowest, channel.bufferMs.load());
        highest = std::max(highest, channel.bufferMs.load());
    }
    void expectSteadyAtTarget(const InputChannel& channel) const
    {
        EXPECT_NEAR(lowest, 30.0f, 1.0f);
        EXPECT_NEAR(highest, 30.0f, 1.0f);
        EXPECT_EQ(channel.underruns.load(), 0u);
    }
};

// A mic's deliveries and the output's callbacks come on their own schedules. With their times
// known, the fill reads the same whether a delivery lands just before a callback or just after it,
// comes late and then doubled, or arrives split into blocks; counted plainly, it would swing by a
// whole delivery (10 ms) on each, and the rate control would chase that.
TEST(FillLevel, ReadsTheSameWheneverTheMicsDeliveriesLand)
{
    struct Case {
        const char* name;
        int64_t phaseNs;        // the mic's deliveries, after the output's callbacks
        uint32_t deliveryFrames; // per delivery, in 480-frame callbacks 0.1 ms apart
        int lateEvery;           // every n-th delivery comes one period late with the next; 0: never
    };
    const Case cases[] = {
        {"just after the output's callback", kMs / 20, 480, 0},
        {"just before it", 10 * kMs - kMs / 20, 480, 0},
        {"halfway", 5 * kMs, 480, 0},
        {"one late, then two at once", 3 * kMs, 480, 5},
        {"two blocks at a time", 7 * kMs, 960, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedMix prepared({});
        InputChannel& channel = prepared.channel(0);
        const std::vector<float> block(480, 0.1f);
        const int64_t period = int64_t(c.deliveryFrames) * kMs / 48;
        int64_t nextDelivery = kMs + c.phaseNs;
        int delivery = 0, held = 0;
        BufferRange range;
        for (int64_t now = kMs; now < 3000 * kMs; now += 10 * kMs) {
            for (; nextDelivery <= now; nextDelivery += period) {
                if (c.lateEvery > 0 && ++delivery % c.lateEvery == 0) {
                    ++held;
                    continue;
                }
                for (int64_t i = 0, at = nextDelivery; i < (1 + held) * int64_t(c.deliveryFrames / 480); ++i, at += kMs / 10)
                    writeCapture(channel, block.data(), 480, at);
                held = 0;
            }
            updateFillLevel(channel, now);
            if (channel.primed) readRing(channel, 480);
            if (now < 100 * kMs) continue;
            ASSERT_TRUE(channel.primed) << now / kMs << " ms";
            range.note(channel);
        }
        range.expectSteadyAtTarget(channel);
    }
}

// The sound server asks for the output in pieces a few frames over a block while the mic delivers
// at the same pace. Served in whole blocks with the remainder held, and that remainder counted, the
// buffer reads steady; uncounted, the held remainder would shrink by a few frames a request until an
// extra block were rendered, a sawtooth of up to 10 ms for the rate control to chase.
TEST(FillLevel, ReadsSteadyWhileTheOutputIsAskedForOddSizes)
{
    PreparedMix prepared({});
    InputChannel& channel = prepared.channel(0);
    constexpr uint32_t kRequest = 483;
    const int64_t period = int64_t(kRequest) * kMs / 48;
    const std::vector<float> delivery(kRequest, 0.1f);
    std::vector<float> output(kRequest);
    BufferRange range;
    for (int64_t now = kMs; now < 4000 * kMs; now += period) {
        writeCapture(channel, delivery.data(), kRequest, now - period / 2);
        servePlayback(prepared.mix, output.data(), kRequest, now);
        if (now < 1000 * kMs) continue;
        ASSERT_TRUE(channel.primed) << now / kMs << " ms";
        range.note(channel);
    }
    range.expectSteadyAtTarget(channel);
}

// A settled fill d frames away from the target reads 10 ppm faster per frame, within ±5000 ppm.
TEST(FillLevel, ReadRateFollowsTheSmoothedFill)
{
    struct Case {
        int32_t framesAboveTarget;
        float ppm;
    };
    for (const Case c : {Case{10, 100.0f}, Case{-10, -100.0f}, Case{300, 3000.0f}, Case{1000, 5000.0f},
                         Case{-1000, -5000.0f}}) {
        SCOPED_TRACE(c.framesAboveTarget);
        PreparedMix prepared({});
        InputChannel& channel = prepared.channel(0);
        writeConstant(channel, 1440, 0.0f);
        updateFillLevel(channel);
        ASSERT_TRUE(channel.primed);
        if (c.framesAboveTarget > 0) writeConstant(channel, static_cast<uint32_t>(c.framesAboveTarget), 0.0f);
        if (c.framesAboveTarget < 0) readRing(channel, static_cast<uint32_t>(-c.framesAboveTarget));

        for (int i = 0; i < 2000; ++i) updateFillLevel(channel);

        EXPECT_NEAR(channel.driftPpm.load(), c.ppm, 0.1f);
        EXPECT_NEAR(channel.rateRatio, 1.0f + c.ppm / 1e6f, 1e-7f);
        EXPECT_FLOAT_EQ(channel.bufferMs.load(), static_cast<float>(1440 + c.framesAboveTarget) / 48.0f);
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
