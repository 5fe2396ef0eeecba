// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include <cstdint>

// Where a stream of audio stands on the monotonic clock, learned from its reports: "by this time,
// this many frames". A report may come late (the sound server or the machine stalled, handed over
// a burst, or lagged for seconds as PipeWire's pulse service does at times) but never early, so the
// estimate follows the earliest reports at the speed learned between them and rides through late
// ones: a hold-up of every stream moves no estimate. While reports come late the line falls a
// little behind that speed, so a small error in it, or a stream that truly lost time, is followed
// slowly; a stream truly behind is the fill control's to restart.
struct StreamClock {
    int64_t anchorNs = 0;  // 0: no report yet
    double anchorFrames = 0.0;
    int64_t firstReportNs = 0;
    double framesPerNs = 0.0;  // the speed learned so far; nominal until then
    // An earlier early report, the other end of the span the speed is learned over.
    int64_t spanStartNs = 0;
    double spanStartFrames = 0.0;
    int64_t spanNs = 0;

    bool started() const { return anchorNs != 0; }
    // Past the first reports, which may run ahead of the stream's pace.
    bool settled(int64_t nowNs) const;
    // The frames the stream has reached at nowNs, by the estimate; 0 before the first report.
    double framesAt(int64_t nowNs) const;
    void report(int64_t nowNs, double frames);
};
