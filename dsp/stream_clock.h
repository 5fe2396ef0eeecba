// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include <cstdint>

// Where a stream of audio stands on the monotonic clock, learned from its reports: "by this time,
// this many frames". A report may come late (the sound server or the machine stalled, or handed
// over a burst) but never early, so the estimate follows the earliest reports and rides through
// late ones: a stall that holds every stream up moves no estimate. Between early reports the line
// falls a little behind nominal speed, so a clock up to that much slower is followed too; reports
// that stay late for a second mean the stream itself has moved (it lost time), and the line moves
// to the least late of them.
struct StreamClock {
    int64_t anchorNs = 0;  // 0: no report yet
    double anchorFrames = 0.0;
    // The least late report of the current run of late ones (runStartNs 0: none).
    int64_t runStartNs = 0;
    int64_t bestNs = 0;
    double bestFrames = 0.0;

    bool started() const { return anchorNs != 0; }
    // The frames the stream has reached at nowNs, by the estimate; 0 before the first report.
    double framesAt(int64_t nowNs) const;
    void report(int64_t nowNs, double frames);
};
