// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include <cstdint>

// Where a stream of audio stands on the monotonic clock, learned from its reports: "by this time,
// this many frames". A report may come late (the sound server or the machine stalled, handed over
// a burst) but never early, so the estimate follows the earliest reports at the speed learned
// between them and rides through late ones: a stall that holds every stream up and is then caught
// up on moves no estimate. While reports come late the line falls a little behind that speed, so a
// small error in it is followed. A stream whose place truly moved (it lost time, or jumped ahead)
// moves the line at once, by as much, and says so: its frames now stand that much elsewhere on the
// clock, which the fill control makes up for. A move back that a late catch-up then undoes, report
// by report, is said to have moved ahead again by as much.
struct StreamClock {
    int64_t anchorNs = 0;  // 0: no report yet
    double anchorFrames = 0.0;
    int64_t firstReportNs = 0;
    double framesPerNs = 0.0;  // the speed learned so far; nominal until then
    // An earlier early report, the other end of the span the speed is learned over.
    int64_t spanStartNs = 0;
    double spanStartFrames = 0.0;
    int64_t spanOpenedNs = 0;  // the start is the earliest report of a short stretch from here
    int64_t spanNs = 0;
    // The span's end: the earliest report of the short stretch after it has lasted spanNs.
    int64_t spanEndNs = 0;  // 0: not reached
    double spanEndFrames = 0.0;
    // The current run of late reports (runStartNs 0: none) and the least late of them.
    int64_t runStartNs = 0;
    double leastLateness = 0.0;
    // The run's latest stretch of reports that came equally late, as a stream's do once it plays
    // or records that much later for good.
    int64_t steadyStartNs = 0;
    double steadyLeast = 0.0;
    double steadyMost = 0.0;
    // A move back was only the least late of a run: reports that come early again soon after it,
    // added up, are a catch-up that was taken for lost time, and move the line ahead again.
    int64_t lateMoveNs = 0;  // 0: none lately
    double earlySinceMove = 0.0;

    bool started() const { return anchorNs != 0; }
    // Its speed learned once: until then the line leans on late reports hard, and reads rough.
    bool speedLearned() const { return spanNs > kFirstSpanNs; }
    // The first span the speed is learned over: short, so a start settles soon.
    static constexpr int64_t kFirstSpanNs = 2'000'000'000;
    // Past the first reports, which may run ahead of the stream's pace.
    bool settled(int64_t nowNs) const;
    // The frames the stream has reached at nowNs, by the estimate; 0 before the first report.
    double framesAt(int64_t nowNs) const;
    // Returns how far the stream's place moved, in frames (positive: ahead), or 0 while it keeps
    // its pace.
    double report(int64_t nowNs, double frames);

private:
    bool isEarlier(int64_t aNs, double aFrames, int64_t bNs, double bFrames) const;
    // A new span from this report on; one across a move would take the move for speed.
    void restartSpan(int64_t nowNs, double frames);
};
