#include "frame_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(FramePacing, RestsOnlyWhereTheSwapDidNotWaitForTheDisplay)
{
    struct Case {
        const char* what;
        double frameSeconds;
        double refreshHz;
        double rest;
    };
    for (const Case& c : {
             Case{"no vertical sync: the swap returned at once", 0.001, 60.0, 0.9 / 60.0 - 0.001},
             Case{"vertical sync held the swap for the period", 1.0 / 60.0, 60.0, 0.0},
             Case{"a swap a little early on a synced display keeps the full rate", 0.95 / 60.0, 60.0, 0.0},
             Case{"a slow frame", 0.05, 60.0, 0.0},
             Case{"a faster display", 0.001, 144.0, 0.9 / 144.0 - 0.001},
             Case{"a display that reports no rate", 0.001, 0.0, 0.9 / kFallbackRefreshHz - 0.001},
             Case{"the clock was set back", -5.0, 60.0, 1.0 / 60.0},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(frameRestSeconds(10.0, 10.0 + c.frameSeconds, c.refreshHz), c.rest, 1e-9);
    }
}

constexpr double kIdleSeconds = 0.05;  // the loop's longest wait
constexpr double kRefreshHz = 60.0;

// The main loop's turns on a simulated clock from 0 to `until`: the shown state from the start,
// window events at `events` (each ends the wait it falls into), a frame taking `frameSeconds` (a
// swap held by vertical sync takes a whole period). Returns when each frame began.
std::vector<double> framesDrawn(const ShownState& shown, double until, const std::vector<double>& events,
                                double frameSeconds)
{
    FramePacer pacer;
    std::vector<double> frames;
    size_t nextEvent = 0;
    for (double now = 0.0; now < until;) {
        bool eventsArrived = false;
        for (; nextEvent < events.size() && events[nextEvent] <= now; ++nextEvent) eventsArrived = true;
        noteTurn(pacer, shown, eventsArrived, now);
        if (shown.visible && secondsToNextFrame(pacer, now, kRefreshHz, kIdleSeconds) == 0.0) {
            pacer.lastFrameBegan = now;
            frames.push_back(now);
            now += frameSeconds;
        }
        double rest = secondsToNextFrame(pacer, now, kRefreshHz, kIdleSeconds);
        if (nextEvent < events.size()) rest = std::min(rest, std::max(events[nextEvent] - now, 0.0));
        now += std::max(rest, 1e-6);
    }
    return frames;
}

size_t framesBetween(const std::vector<double>& frames, double from, double to)
{
    size_t count = 0;
    for (const double frame : frames) count += frame >= from && frame < to;
    return count;
}

TEST(FramePacing, DrawsOnChangesAndForTheMetersOnly)
{
    const ShownState idle{true, false, false, 0.0, false};
    const ShownState mixing{true, true, false, 0.0, false};
    const ShownState hidden{false, true, false, 0.0, false};
    const double noSync = 0.001;
    const double vsync = 1.0 / kRefreshHz;

    // Shown: the frames after showing settle the toolkit, then none until something happens.
    std::vector<double> frames = framesDrawn(idle, 20.0, {}, noSync);
    EXPECT_GE(framesBetween(frames, 0.0, kSettleSeconds), 10u);
    EXPECT_EQ(framesBetween(frames, kSettleSeconds + 0.05, 20.0), 0u);

    // Input answers at once, not at the end of a wait, then settles and stops again.
    frames = framesDrawn(idle, 20.0, {10.0, 10.1}, noSync);
    EXPECT_EQ(framesBetween(frames, 10.0, 10.0 + 1e-9), 1u);
    EXPECT_GE(framesBetween(frames, 10.1, 10.1 + kSettleSeconds), 10u);
    EXPECT_EQ(framesBetween(frames, 10.1 + kSettleSeconds + 0.05, 20.0), 0u);

    // Without vertical sync the settling frames keep to the display's rate; with it, the swap paces
    // them at the full rate.
    const double settlingFrames = kSettleSeconds * kRefreshHz;
    EXPECT_LE(framesBetween(framesDrawn(idle, 20.0, {10.0}, noSync), 10.0, 11.0), settlingFrames / 0.9 + 2.0);
    EXPECT_GE(framesBetween(framesDrawn(idle, 20.0, {10.0}, vsync), 10.0, 11.0), settlingFrames - 1.0);

    // A running mix: a steady 25 frames a second for its meters, however fast a frame is.
    for (const double frameSeconds : {noSync, vsync}) {
        SCOPED_TRACE(frameSeconds);
        frames = framesDrawn(mixing, 20.0, {}, frameSeconds);
        EXPECT_NEAR(static_cast<double>(framesBetween(frames, 5.0, 15.0)), 250.0, 2.0);
    }

    // Hidden: nothing is drawn, whatever arrives.
    EXPECT_TRUE(framesDrawn(hidden, 20.0, {1.0, 2.0, 3.0}, noSync).empty());
}

TEST(FramePacing, EveryChangeOnScreenStartsSettlingFrames)
{
    const ShownState before{true, false, true, 4.0, false};
    struct Case {
        const char* what;
        ShownState after;
        bool eventsArrived;
    };
    for (const Case& c : {
             Case{"window events", before, true},
             Case{"hidden", {false, false, true, 4.0, false}, false},
             Case{"the mix started", {true, true, true, 4.0, false}, false},
             Case{"the status line expired", {true, false, false, 4.0, false}, false},
             Case{"a new status line", {true, false, true, 9.0, false}, false},
             Case{"new device names", {true, false, true, 4.0, true}, false},
         }) {
        SCOPED_TRACE(c.what);
        FramePacer pacer;
        noteTurn(pacer, before, false, 9.0);
        pacer.lastFrameBegan = 9.5;  // settled
        ASSERT_EQ(secondsToNextFrame(pacer, 10.0, kRefreshHz, kIdleSeconds), kIdleSeconds);
        noteTurn(pacer, c.after, c.eventsArrived, 10.0);
        EXPECT_EQ(pacer.settleUntil, 10.0 + kSettleSeconds);
        if (c.after.visible) {
            EXPECT_EQ(secondsToNextFrame(pacer, 10.0, kRefreshHz, kIdleSeconds), 0.0);
        }
    }
}

}  // namespace
