// Where a stream stands, learned from reports that come late but never early.
#include "stream_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr double kFramesPerMs = 48.0;

// A stream at 48 kHz reporting every 10 ms, a little late now and then, that loses `lostFrames`
// of its place at `lossAtMs` (its reports from then on that much later for good).
struct Reporter {
    double lossAtMs = -1.0;
    double lostFrames = 0.0;

    // The report due at `ms` and what the clock made of it.
    double reportAt(StreamClock& clock, double ms) const
    {
        const double scatterMs = (static_cast<int>(ms) / 10) % 7 == 3 ? 0.15 : 0.0;
        double frames = ms * kFramesPerMs;
        if (lossAtMs >= 0.0 && ms >= lossAtMs) frames -= lostFrames;
        return clock.report(static_cast<int64_t>((ms + scatterMs + 1000.0) * kMs), frames);
    }
};

struct Move {
    double atMs;
    double frames;
};

std::vector<Move> run(StreamClock& clock, const Reporter& reporter, double untilMs)
{
    std::vector<Move> moves;
    for (double ms = 0.0; ms < untilMs; ms += 10.0) {
        const double moved = reporter.reportAt(clock, ms);
        if (moved != 0.0) moves.push_back({ms, moved});
    }
    return moves;
}

double speedPpm(const StreamClock& clock) { return (clock.framesPerNs * 1e6 / kFramesPerMs - 1.0) * 1e6; }

// A stream that truly lost its place is re-timed once its reports have come equally late for a
// short while, by the amount lost; the speed learned afterwards doesn't take the loss for speed.
TEST(StreamClock, ALostPlaceMovesTheLineSoonAndTeachesNoFalseSpeed)
{
    const double lost[] = {300.0, 1440.0};
    for (const double frames : lost) {
        SCOPED_TRACE(frames);
        StreamClock clock;
        const std::vector<Move> moves = run(clock, {.lossAtMs = 3000.0, .lostFrames = frames}, 10'000.0);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_NEAR(moves[0].frames, -frames, 2.0);
        EXPECT_GE(moves[0].atMs, 3000.0);
        EXPECT_LE(moves[0].atMs, 3100.0) << "re-timed well before a catching up could be ruled out";
        EXPECT_NEAR(speedPpm(clock), 0.0, 5.0);
    }
}

// Reports that come late in a burst and catch up (a stall every stream shared) move nothing.
TEST(StreamClock, ACaughtUpStallMovesNothing)
{
    StreamClock clock;
    for (double ms = 0.0; ms < 20'000.0; ms += 10.0) {
        const bool stalled = ms >= 5000.0 && ms < 5040.0;
        // Each late report is handed over when the stall ends, one millisecond apart.
        const double atMs = stalled ? 5040.0 + (ms - 5000.0) / 10.0 : ms;
        EXPECT_EQ(clock.report(static_cast<int64_t>((atMs + 1000.0) * kMs), ms * kFramesPerMs), 0.0) << ms;
    }
    EXPECT_NEAR(speedPpm(clock), 0.0, 5.0);
}

// A stall whose late reports stay equally late for a while looks like lost time and moves the line
// back; when its reports then catch up a little at a time, the line moves ahead again by as much,
// so the stream's place ends where it was. Taken silently, the catch-up left the stream's frames
// standing 30 ms elsewhere while the line said nothing had moved.
TEST(StreamClock, ACatchUpAfterAMoveBackMovesTheLineAheadAgain)
{
    StreamClock clock;
    double moved = 0.0;
    size_t moves = 0;
    for (double ms = 0.0; ms < 20'000.0; ms += 10.0) {
        double lateMs = 0.0;
        if (ms >= 5000.0 && ms < 5100.0) lateMs = 30.0;
        if (ms >= 5100.0 && ms < 5400.0) lateMs = 30.0 * (1.0 - (ms - 5100.0) / 300.0);
        const double move = clock.report(static_cast<int64_t>((ms + lateMs + 1000.0) * kMs), ms * kFramesPerMs);
        moved += move;
        moves += move != 0.0 ? 1 : 0;
    }
    EXPECT_GE(moves, 2u) << "the equally late stretch is taken for a move back first";
    EXPECT_NEAR(moved, 0.0, 48.0);
    EXPECT_NEAR(speedPpm(clock), 0.0, 5.0);
}

// Requests that jump ahead twice in quick succession (the output catching up after a stall, then
// the server's queue growing) move the line by both jumps. The second came while the first's new
// span was taking its earliest report as its start, and was taken silently as that start: every
// mic's fill then read the jump and walked it off over a second and a half.
TEST(StreamClock, JumpsAheadInQuickSuccessionAreEachAMove)
{
    const double gaps[] = {10.0, 50.0, 150.0};
    for (const double gapMs : gaps) {
        SCOPED_TRACE(gapMs);
        StreamClock clock;
        double moved = 0.0;
        for (double ms = 0.0; ms < 10'000.0; ms += 10.0) {
            double frames = ms * kFramesPerMs;
            if (ms >= 5000.0) frames += 134.0;
            if (ms >= 5000.0 + gapMs) frames += 298.0;
            moved += clock.report(static_cast<int64_t>((ms + 1000.0) * kMs), frames);
        }
        EXPECT_NEAR(moved, 432.0, 2.0);
        EXPECT_NEAR(speedPpm(clock), 0.0, 5.0);
    }
}

}  // namespace
