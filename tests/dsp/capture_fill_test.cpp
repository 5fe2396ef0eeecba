// The capture write into the ring and the fill-level control that keeps each ring at its target.
#include "fill_level.h"
#include "mic_stage.h"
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

        EXPECT_EQ(channel.published.droppedFrames.load(), c.frames - c.expectWritten);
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
    EXPECT_EQ(prepared.channel(0).published.droppedFrames.load(), 0u);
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
        EXPECT_FALSE(channel.playback.primed);
        EXPECT_FLOAT_EQ(channel.published.bufferMs.load(), static_cast<float>(target - 1) / 48.0f);

        writeConstant(channel, 561, 0.1f);
        updateFillLevel(channel);
        EXPECT_TRUE(channel.playback.primed);
        EXPECT_EQ(ringFrames(channel), target);
        EXPECT_EQ(channel.published.droppedFrames.load(), 0u);
        EXPECT_FLOAT_EQ(channel.published.bufferMs.load(), static_cast<float>(target) / 48.0f);

        writeConstant(channel, 4320, 0.1f);  // exactly at the limit: kept
        updateFillLevel(channel);
        EXPECT_EQ(ringFrames(channel), alignDelay + 5760);
        EXPECT_EQ(channel.published.droppedFrames.load(), 0u);

        writeConstant(channel, 1, 0.1f);
        updateFillLevel(channel);
        EXPECT_TRUE(channel.playback.primed);
        EXPECT_EQ(ringFrames(channel), target);
        EXPECT_EQ(channel.published.droppedFrames.load(), 4321u);
        EXPECT_EQ(channel.playback.fillAverage, static_cast<float>(target));
    }
}

constexpr int64_t kMs = 1'000'000;  // in nanoseconds

// A mic and the output on clocks of their own, served by a simulated sound server on the monotonic
// clock: the mic delivers `deliveryFrames` at a time, the output is asked for `requestFrames`. A
// stall holds both up and then lets through everything that fell due, the mic's deliveries
// `deliveriesLagMs` after the output's requests, as a server catching up does.
struct Stall {
    double atS;
    double ms;
    double deliveriesLagMs = 5.0;
};
struct Timing {
    const char* name;
    double micPpm = 0.0;
    double outputPpm = 0.0;
    uint32_t deliveryFrames = 480;
    uint32_t requestFrames = 480;
    double deliveryPhaseMs = 3.0;  // the mic's deliveries after the output's requests
    int lateEvery = 0;             // every n-th delivery comes with the next one; 0: never
    int splitEvery = 0;            // every n-th delivery comes in a short piece and the rest 2 ms later
    std::vector<Stall> stalls = {};
    double micStopsAtS = 0.0;  // the mic delivers nothing from then on; 0: never
    Stall micLosesTime = {0.0, 0.0};     // the mic's stream drops this much of its recording, once
    Stall outputLosesTime = {0.0, 0.0};  // from then on the output asks, and plays, this much later
    bool lossesTold = false;             // the server tells the output's underruns as they happen
    Stall outputRetimed = {0.0, 0.0};    // from then on the output asks this much later, plays as before
    Stall micRetimed = {0.0, 0.0};       // from then on the mic delivers this much later, records as before
    // The output's buffer in the server can be resized, and the mix tries the smaller one after this
    // long: while it keeps the smaller, the output asks `resizeMs` later and plays as before.
    double calmBeforeSmallerS = 0.0;  // 0: not resizable
    double resizeMs = 0.0;
};

class SimulatedClocks {
public:
    explicit SimulatedClocks(const Timing& simulated)
        : timing(simulated), delivery(simulated.deliveryFrames, 0.1f), output(2 * simulated.requestFrames)
    {
    }

    // Runs until `endS`; `eachRequest` sees the mix after every request the output made.
    template <typename Check>
    void run(LiveMix& mix, double endS, Check eachRequest)
    {
        InputChannel& channel = *mix.channels[0];
        mix.outputLossesTold = timing.lossesTold;
        if (timing.calmBeforeSmallerS > 0.0) {
            mix.playback.outputBuffer.resizable = true;
            mix.playback.outputBuffer.calmNeededNs = static_cast<int64_t>(timing.calmBeforeSmallerS * 1e9);
        }
        int64_t lastRequestAt = 0;
        const int64_t end = static_cast<int64_t>(endS * 1e9);
        while (true) {
            int64_t deliveryAt = actualTime(deliveryDue(deliveries), timing.deliveryPhaseMs, true);
            if (isFrom(timing.micRetimed, deliveryAt)) deliveryAt += static_cast<int64_t>(timing.micRetimed.ms * kMs);
            int64_t requestAt = actualTime(requestDue(requests), 0.0, false);
            if (isFrom(timing.outputLosesTime, requestAt)) {
                requestAt += static_cast<int64_t>(timing.outputLosesTime.ms * kMs);
                if (outputLateFromIndex == 0) {
                    outputLateFromIndex = mix.playback.servedFrames + 1;
                    if (timing.lossesTold) mix.playback.lastOutputLossNs = requestAt;
                }
            }
            if (isFrom(timing.outputRetimed, requestAt)) requestAt += static_cast<int64_t>(timing.outputRetimed.ms * kMs);
            // A larger buffer asks for what it holds more at once.
            if (mix.playback.outputBuffer.periods < kMostOutputPeriods) requestAt += static_cast<int64_t>(timing.resizeMs * kMs);
            requestAt = std::max(requestAt, lastRequestAt);
            if (std::min(deliveryAt, requestAt) >= end) return;
            if (deliveryAt < requestAt) {
                const bool stopped = timing.micStopsAtS > 0.0 && static_cast<double>(deliveryAt) >= timing.micStopsAtS * 1e9;
                const auto lateEvery = static_cast<uint64_t>(timing.lateEvery);
                const bool heldBack = lateEvery > 0 && deliveries % lateEvery == lateEvery - 1;
                if (losing(deliveryAt)) {
                    // Dropped by the stream: the recording goes on, its frames never come.
                    if (lostCount == 0) lostFromIndex = channel.capture.deliveredFrames.load();
                    lostCount += timing.deliveryFrames;
                    deliveredCount = ++deliveries;
                    continue;
                }
                const auto splitEvery = static_cast<uint64_t>(timing.splitEvery);
                if (!stopped && !heldBack && splitEvery > 0 && deliveries % splitEvery == splitEvery - 1) {
                    constexpr uint32_t kShortPiece = 76;
                    writeCapture(channel, delivery.data(), kShortPiece, deliveryAt);
                    writeCapture(channel, delivery.data(), timing.deliveryFrames - kShortPiece, deliveryAt + 2 * kMs);
                    ++deliveredCount;
                } else if (!stopped && !heldBack) {
                    for (; deliveredCount <= deliveries; ++deliveredCount)
                        writeCapture(channel, delivery.data(), timing.deliveryFrames, deliveryAt);
                }
                if (stopped) deliveredCount = deliveries + 1;
                ++deliveries;
            } else {
                servePlayback(mix, output.data(), timing.requestFrames, requestAt);
                lastRequestAt = requestAt;
                ++requests;
                eachRequest(requestAt);
            }
        }
    }

    // How long the audio the output plays next spent between mic and output, in ms, from the two
    // clocks themselves: what the simulation knows and the fill control can only estimate.
    double delayMs(const LiveMix& mix) const
    {
        const InputChannel& channel = *mix.channels[0];
        const double rendered = static_cast<double>(mix.playback.servedFrames + mix.playback.heldFrames);
        double readIndex = static_cast<double>(channel.capture.deliveredFrames.load()) -
                           ma_pcm_rb_available_read(const_cast<ma_pcm_rb*>(&channel.ring)) + channel.playback.owedFrames -
                           channel.playback.heldBackFrames - (channel.playback.readPhase - kStartReadPhase);
        // Past frames the stream dropped, a frame was recorded that much later.
        if (lostCount > 0 && readIndex >= static_cast<double>(lostFromIndex)) readIndex += static_cast<double>(lostCount);
        double playedAtMs = rendered / (48.0 * (1.0 + timing.outputPpm * 1e-6));
        if (outputLateFromIndex != 0 && rendered >= static_cast<double>(outputLateFromIndex))
            playedAtMs += timing.outputLosesTime.ms;
        const double recordedAtMs = readIndex / (48.0 * (1.0 + timing.micPpm * 1e-6)) + timing.deliveryPhaseMs;
        return playedAtMs - recordedAtMs;
    }

    bool inStallAftermath(int64_t nowNs, double aftermathS) const
    {
        for (const Stall& stall : timing.stalls) {
            const auto now = static_cast<double>(nowNs);
            if (now >= stall.atS * 1e9 && now < (stall.atS + aftermathS) * 1e9) return true;
        }
        return false;
    }

private:
    static bool isFrom(const Stall& change, int64_t at)
    {
        return change.ms > 0.0 && static_cast<double>(at) >= change.atS * 1e9;
    }
    bool losing(int64_t at) const
    {
        const Stall& loss = timing.micLosesTime;
        const auto now = static_cast<double>(at);
        return loss.ms > 0.0 && now >= loss.atS * 1e9 && now < (loss.atS + loss.ms / 1000.0) * 1e9;
    }
    int64_t deliveryDue(uint64_t n) const
    {
        const double periodMs = timing.deliveryFrames / (48.0 * (1.0 + timing.micPpm * 1e-6));
        return static_cast<int64_t>((static_cast<double>(n + 1) * periodMs) * kMs);
    }
    int64_t requestDue(uint64_t n) const
    {
        const double periodMs = timing.requestFrames / (48.0 * (1.0 + timing.outputPpm * 1e-6));
        return static_cast<int64_t>((static_cast<double>(n) * periodMs + 1.0) * kMs);
    }
    // When an event due at `due` (plus `phaseMs`) really happens: at once, or when the stall it fell
    // into ends.
    int64_t actualTime(int64_t due, double phaseMs, bool isDelivery) const
    {
        const int64_t at = due + static_cast<int64_t>(phaseMs * kMs);
        for (const Stall& stall : timing.stalls) {
            const auto begin = static_cast<int64_t>(stall.atS * 1e9);
            const int64_t stallEnd = begin + static_cast<int64_t>(stall.ms * kMs);
            if (at >= begin && at < stallEnd)
                return stallEnd + (isDelivery ? static_cast<int64_t>(stall.deliveriesLagMs * kMs) : 0);
        }
        return at;
    }

    Timing timing;
    std::vector<float> delivery;
    std::vector<float> output;
    uint64_t deliveries = 0;      // deliveries that fell due
    uint64_t deliveredCount = 0;  // deliveries made
    uint64_t requests = 0;
    uint64_t outputLateFromIndex = 0;  // 1 + the output's first frame that plays late
    uint64_t lostFromIndex = 0;        // the mic's first frame after what its stream dropped
    uint64_t lostCount = 0;
};

// The figures a steady mix must show once settled, whatever the timing of deliveries and requests:
// the mic's delay held to a fraction of a millisecond, the drift figure the clocks' true
// difference, nothing lost beyond a stall's own gap and no return to priming.
TEST(FillLevel, HoldsTheDelayOnTheClocksThroughBurstsAndStalls)
{
    const Timing cases[] = {
        {.name = "one clock, just after the output's request", .deliveryPhaseMs = 0.05},
        {.name = "one clock, just before it", .deliveryPhaseMs = 9.95},
        {.name = "one late delivery, then two at once", .lateEvery = 5},
        {.name = "now and then a delivery in two pieces", .splitEvery = 97},
        {.name = "the output asked for odd sizes", .requestFrames = 483},
        {.name = "whole 1024-frame cycles in, 512 out", .deliveryFrames = 1024, .requestFrames = 512},
        {.name = "the mic 1000 ppm fast", .micPpm = 1000.0},
        {.name = "the mic 1000 ppm slow, 1024-frame cycles", .micPpm = -1000.0, .deliveryFrames = 1024},
        {.name = "the output 1000 ppm fast, odd sizes", .outputPpm = 1000.0, .requestFrames = 483},
        {.name = "40 ms stalls", .micPpm = 40.0, .stalls = {{20.0, 40.0}, {30.0, 40.0, 0.0}, {40.5, 40.0, 20.0}}},
        {.name = "a 100 ms stall, odd sizes", .requestFrames = 483, .stalls = {{25.0, 100.0}}},
        {.name = "a 40 ms stall, 512-frame cycles", .deliveryFrames = 512, .requestFrames = 512, .stalls = {{25.0, 40.0}}},
    };
    for (const Timing& timing : cases) {
        SCOPED_TRACE(timing.name);
        PreparedMix prepared({});
        LiveMix& mix = prepared.mix;
        SimulatedClocks clocks(timing);
        const double trueDriftPpm = ((1.0 + timing.micPpm * 1e-6) / (1.0 + timing.outputPpm * 1e-6) - 1.0) * 1e6;
        double settledDelay = 0.0;
        double furthestMs = 0.0;
        float furthestDriftPpm = 0.0f;
        float highestCorrectionPpm = 0.0f;
        clocks.run(mix, 50.0, [&](int64_t now) {
            if (now < 15'000 * kMs) return;
            const InputChannel& channel = *mix.channels[0];
            if (settledDelay == 0.0) settledDelay = clocks.delayMs(mix);
            furthestMs = std::max(furthestMs, std::fabs(clocks.delayMs(mix) - settledDelay));
            highestCorrectionPpm = std::max(highestCorrectionPpm, std::fabs(channel.published.driftPpm.load()));
            if (!clocks.inStallAftermath(now, 5.0))
                furthestDriftPpm = std::max(furthestDriftPpm, std::fabs(channel.published.driftPpm.load() - float(trueDriftPpm)));
        });
        const InputChannel& channel = *mix.channels[0];
        EXPECT_LT(furthestMs, 0.1) << "the mic's delay moved";
        EXPECT_LT(furthestDriftPpm, 50.0f) << "drift against the clocks' true difference";
        EXPECT_LT(highestCorrectionPpm, std::fabs(trueDriftPpm) + 300.0) << "a stall pushed the rate";
        EXPECT_NEAR(channel.published.bufferMs.load(), 30.0f, 1.0f);
        EXPECT_EQ(channel.published.underruns.load(), 0u);
        EXPECT_EQ(channel.published.droppedFrames.load(), 0u);
        if (timing.stalls.empty()) {
            EXPECT_EQ(channel.published.lostFrames.load(), 0u);
        }
        EXPECT_EQ(channel.playback.owedFrames, 0u);
    }
}

// A mic that stops for good owes the mix what it doesn't deliver, up to 100 ms, then primes again
// and loses nothing more; when it speaks again it comes back at its target.
TEST(FillLevel, AMicThatStopsPrimesAgainAfterAHundredMilliseconds)
{
    PreparedMix prepared({});
    LiveMix& mix = prepared.mix;
    Timing timing{.name = "stops", .micStopsAtS = 5.0};
    SimulatedClocks clocks(timing);
    clocks.run(mix, 10.0, [](int64_t) {});
    const InputChannel& channel = *mix.channels[0];
    EXPECT_FALSE(channel.playback.primed);
    EXPECT_EQ(channel.published.underruns.load(), 1u);
    EXPECT_GT(channel.published.lostFrames.load(), 4800u - 480u);
    EXPECT_LE(channel.published.lostFrames.load(), 4800u + 2 * 480u);
    EXPECT_EQ(channel.playback.owedFrames, 0u);
}

// A mic whose stream dropped 30 ms of its recording (as a PipeWire source does in a stall) keeps its
// place: once its deliveries have stayed behind long enough that no catching up will end it, it
// plays 30 ms of silence in place of what was dropped and goes on with its delay as before. And
// when the output ran dry (PulseAudio after a stall its buffer couldn't cover) and plays 20 ms
// later from then on, the mic skips as much, so what reaches the cable is as late as before.
TEST(FillLevel, AStreamThatLostTimeKeepsTheMicsPlace)
{
    const Timing cases[] = {
        {.name = "the mic's stream dropped 30 ms", .micLosesTime = {10.0, 30.0}},
        {.name = "the output ran dry and plays 20 ms later", .outputLosesTime = {10.0, 20.0}},
        // Where the server tells the output's underruns, a move of its requests of a graph cycle or
        // less without one is a re-timing; a mic's moves are made up for all the same.
        {.name = "the mic's stream dropped a cycle",
         .deliveryFrames = 256,
         .requestFrames = 256,
         .micLosesTime = {10.0, 256 / 48.0},
         .lossesTold = true},
        {.name = "the output ran dry by a cycle, told",
         .deliveryFrames = 256,
         .requestFrames = 256,
         .outputLosesTime = {10.0, 256 / 48.0},
         .lossesTold = true},
        {.name = "the output's requests re-timed by a cycle",
         .deliveryFrames = 256,
         .requestFrames = 256,
         .lossesTold = true,
         .outputRetimed = {10.0, 256 / 48.0}},
        // PipeWire re-times the whole graph in a pause: the output's requests first, the mic's
        // deliveries a few hundred milliseconds later, by a cycle or a few.
        {.name = "the whole graph re-timed by two cycles, the output first",
         .deliveryFrames = 256,
         .requestFrames = 256,
         .lossesTold = true,
         .outputRetimed = {10.0, 512 / 48.0},
         .micRetimed = {10.25, 512 / 48.0}},
    };
    for (const Timing& timing : cases) {
        SCOPED_TRACE(timing.name);
        PreparedMix prepared({});
        LiveMix& mix = prepared.mix;
        SimulatedClocks clocks(timing);
        double before = 0.0;
        uint64_t lostAt20 = 0;
        clocks.run(mix, 30.0, [&](int64_t now) {
            if (now < 9'900 * kMs) before = clocks.delayMs(mix);
            if (now < 20'000 * kMs) lostAt20 = mix.channels[0]->published.lostFrames.load();
        });
        const InputChannel& channel = *mix.channels[0];
        EXPECT_NEAR(clocks.delayMs(mix), before, 0.1);
        EXPECT_EQ(channel.published.lostFrames.load(), lostAt20) << "clean once it has its place back";
        EXPECT_EQ(channel.published.underruns.load(), 0u);
        EXPECT_NEAR(channel.published.bufferMs.load(), 30.0f, 1.0f);
    }
}

// After a calm stretch the output keeps three periods in the server for five: the server asks for
// the difference later and plays on, and the mic skips as much, so the cable's delay is that much
// shorter. An underrun at three takes five again: the mic holds back the difference, and skips
// what the underrun lost, so the delay is where it was at the start.
TEST(FillLevel, TheOutputGivesBackLatencyWhenCalmAndTakesItAgainAfterAnUnderrun)
{
    constexpr double kShrinkMs = 14.9;  // what PulseAudio's queue gave back from 50 ms to 30 here
    const Timing timing{.name = "shrinks at 10 s, runs dry at 20 s",
                        .outputLosesTime = {20.0, 20.0},
                        .lossesTold = true,
                        .calmBeforeSmallerS = 10.0,
                        .resizeMs = kShrinkMs};
    PreparedMix prepared({});
    LiveMix& mix = prepared.mix;
    SimulatedClocks clocks(timing);
    double start = 0.0, smaller = 0.0;
    uint32_t periodsAt19 = 0;
    clocks.run(mix, 30.0, [&](int64_t now) {
        if (now < 9'000 * kMs) start = clocks.delayMs(mix);
        if (now < 19'000 * kMs) {
            smaller = clocks.delayMs(mix);
            periodsAt19 = mix.playback.outputBuffer.periods;
        }
    });
    const InputChannel& channel = *mix.channels[0];
    EXPECT_EQ(periodsAt19, kLeastOutputPeriods);
    EXPECT_NEAR(smaller, start - kShrinkMs, 0.1) << "the latency given back";
    EXPECT_EQ(mix.playback.outputBuffer.periods, kMostOutputPeriods);
    EXPECT_EQ(mix.playback.outputBuffer.underruns.load(), 1u);
    EXPECT_NEAR(clocks.delayMs(mix), start, 0.1) << "taken again at the underrun";
    EXPECT_EQ(channel.published.underruns.load(), 0u);
    EXPECT_NEAR(channel.published.bufferMs.load(), 30.0f, 1.0f);
}

// A new alignment moves the mic's delay at a steady 4000 ppm, and the walk leaves no false clock
// difference behind; the same going back.
TEST(FillLevel, ANewAlignmentIsWalkedToAndLeavesNoFalseDrift)
{
    for (const uint32_t alignFrames : {1440u, 0u}) {
        SCOPED_TRACE(alignFrames);
        PreparedMix prepared({});
        LiveMix& mix = prepared.mix;
        InputChannel& channel = *mix.channels[0];
        channel.alignDelaySamples = 1440 - alignFrames;
        SimulatedClocks clocks({.name = "align", .micPpm = 300.0});
        double before = 0.0;
        float fastestPpm = 0.0f;
        clocks.run(mix, 45.0, [&](int64_t now) {
            if (now < 20'000 * kMs) return;
            if (channel.alignDelaySamples != alignFrames) {
                before = clocks.delayMs(mix);
                channel.alignDelaySamples = alignFrames;
            }
            fastestPpm = std::max(fastestPpm, std::fabs(channel.published.driftPpm.load() - 300.0f));
        });
        const double expectedMs = (static_cast<double>(alignFrames) - (1440.0 - alignFrames)) / 48.0;
        EXPECT_NEAR(clocks.delayMs(mix) - before, expectedMs, 0.1);
        EXPECT_NEAR(channel.published.driftPpm.load(), 300.0f, 50.0f);
        EXPECT_LT(fastestPpm, 4100.0f);
        EXPECT_GT(fastestPpm, 3900.0f);
        EXPECT_EQ(channel.published.lostFrames.load(), 0u);
        EXPECT_EQ(channel.published.droppedFrames.load(), 0u);
    }
}

// Data that doesn't come in time is owed: silence in its place, counted as lost, and skipped when
// it comes. A mic that owes more than the ring could make up primes again from scratch.
TEST(FillLevel, AMicThatOwesTooMuchPrimesAgainFromScratch)
{
    PreparedMix prepared({.mics = 1, .noiseRemoval = true});
    LiveMix& mix = prepared.mix;
    InputChannel& channel = prepared.channel(0);
    channel.alignDelaySamples = 100;
    writeConstant(channel, 1540, 0.2f);
    updateFillLevel(channel);
    ASSERT_TRUE(channel.playback.primed);
    ASSERT_EQ(channel.published.underruns.load(), 0u) << "the first priming is no underrun";
    readMicBlock(mix, channel, 40, false);  // leaves 40 samples waiting in the Denoiser
    ASSERT_EQ(channel.playback.denoiser.inFifo.fill, 40u);
    ASSERT_NE(channel.playback.history[3], 0.0f);
    readRing(channel, 10000);

    std::vector<float> output(480);
    renderPlayback(mix, output.data(), 480);
    EXPECT_TRUE(channel.playback.primed);
    const uint32_t owed = channel.playback.owedFrames;
    EXPECT_NEAR(owed, 480, 3);
    EXPECT_GE(channel.published.lostFrames.load(), owed);
    writeConstant(channel, 600, 0.2f);
    renderPlayback(mix, output.data(), 480);
    EXPECT_NEAR(channel.playback.owedFrames, owed - 120, 3) << "the late frames repaid what was owed, then the rest was owed again";

    while (channel.playback.primed) renderPlayback(mix, output.data(), 480);
    const uint64_t lost = channel.published.lostFrames.load();
    EXPECT_EQ(channel.published.underruns.load(), 1u);
    EXPECT_GT(lost, 4800u);
    EXPECT_LE(lost, 4800u + 600u + 480u);
    EXPECT_EQ(channel.playback.owedFrames, 0u);
    EXPECT_EQ(channel.playback.history, (std::array<float, 4>{}));
    EXPECT_EQ(channel.playback.readPhase, kStartReadPhase);
    EXPECT_EQ(channel.playback.denoiser.inFifo.fill, 0u);
    EXPECT_EQ(channel.playback.denoiser.inFifo.readIndex, 0u);
    EXPECT_EQ(channel.playback.denoiser.outFifo.fill, 0u);
    EXPECT_EQ(channel.playback.fillAverage, 1540.0f);
    renderPlayback(mix, output.data(), 480);
    EXPECT_EQ(channel.published.lostFrames.load(), lost) << "a priming mic loses nothing";
    EXPECT_EQ(channel.playback.blockLength, 0u);
    EXPECT_EQ(channel.published.underruns.load(), 1u) << "staying in priming is the same underrun";
}

}  // namespace
