// Runs on the output device's thread; never allocates, locks or waits.
#include "stream_clock.h"

#include "audio_format.h"

namespace {

constexpr double kFramesPerNs = kSampleRate / 1e9;
// How far the line falls behind nominal speed while reports come late: the slowest clock it follows
// without waiting for a late run to end, and its largest error between two early reports.
constexpr double kSagFramesPerNs = kFramesPerNs * 0.002;
// Longer than any stall a stream rides out, short enough that a stream that truly lost time is
// followed before its buffer runs far off.
constexpr int64_t kLateRunNs = 1'000'000'000;

// A report's standing against the nominal line: larger is earlier.
double earliness(int64_t ns, double frames)
{
    return frames - static_cast<double>(ns) * kFramesPerNs;
}

}  // namespace

double StreamClock::framesAt(int64_t nowNs) const
{
    if (!started()) return 0.0;
    return anchorFrames + static_cast<double>(nowNs - anchorNs) * kFramesPerNs;
}

void StreamClock::report(int64_t nowNs, double frames)
{
    if (nowNs == 0) return;
    if (!started() || nowNs < anchorNs) {
        anchorNs = nowNs;
        anchorFrames = frames;
        runStartNs = 0;
        return;
    }
    const double line = framesAt(nowNs) - static_cast<double>(nowNs - anchorNs) * kSagFramesPerNs;
    anchorNs = nowNs;
    if (frames >= line) {
        anchorFrames = frames;
        runStartNs = 0;
        return;
    }
    anchorFrames = line;
    if (runStartNs == 0 || earliness(nowNs, frames) > earliness(bestNs, bestFrames)) {
        if (runStartNs == 0) runStartNs = nowNs;
        bestNs = nowNs;
        bestFrames = frames;
    }
    if (nowNs - runStartNs >= kLateRunNs) {
        anchorFrames = bestFrames + static_cast<double>(nowNs - bestNs) * kFramesPerNs;
        runStartNs = 0;
    }
}
