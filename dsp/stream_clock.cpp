// Runs on the output device's thread; never allocates, locks or waits.
#include "stream_clock.h"

#include "audio_format.h"

#include <algorithm>

namespace {

constexpr double kNominalFramesPerNs = kSampleRate / 1e9;
// A stream's first reports may run ahead of its pace (a start hands over what was buffered): for
// this long the line follows late reports closely.
constexpr int64_t kSettlingNs = 500'000'000;
constexpr double kSettlingSag = 0.05;
// Real devices run within a few hundred ppm of nominal; a speed outside this is a mistake, and
// until a speed is learned the line falls behind nominal by this much.
constexpr double kMaxSpeedError = 0.003;
// The span the speed is learned over doubles from the first to the longest, over which the
// earliest reports' own scatter (a few frames) is a few ppm.
constexpr int64_t kLongestSpanNs = 16'000'000'000;
// Each end of a span is the earliest report of this long a stretch, not whichever came first: a
// report a few frames late at either end of a 2 s span would be a speed error of tens of ppm.
constexpr int64_t kSpanEndNs = 200'000'000;
// How far the line falls behind the learned speed while reports come late: small, so a lag of
// seconds that ends by itself moves the line by a fraction of a millisecond.
constexpr double kSag = 0.0003;
// A run of late reports this long has outlasted any catching up after a stall (PulseAudio hands a
// stalled stream's frames over within tens of milliseconds): the stream lost that time, as
// PipeWire's sources do in a stall and a playback stream that ran dry does.
constexpr int64_t kLateRunNs = 200'000'000;
// Catching up comes in bursts, each report less late than the one before. Reports that keep coming
// equally late (within the reports' own scatter) for this long are a stream whose place moved,
// already known well before the run is long enough to rule out catching up.
constexpr int64_t kSteadyLateNs = 50'000'000;
constexpr double kSteadySpread = 24.0;  // 0.5 ms
// Smaller moves are the reports' own scatter, which the line follows as it is.
constexpr double kMovedFrames = 96.0;  // 2 ms
// How long after a move back reports that come early again are added up: a stall's catch-up can
// come as reports each a little earlier than the one before, for a few hundred milliseconds, after
// a stretch of equally late ones that looked like lost time.
constexpr int64_t kCatchUpAfterMoveNs = 1'000'000'000;

}  // namespace

// Whether a report at (aNs, aFrames) stands earlier on the stream's line than one at (bNs, bFrames).
bool StreamClock::isEarlier(int64_t aNs, double aFrames, int64_t bNs, double bFrames) const
{
    return aFrames - bFrames > static_cast<double>(aNs - bNs) * framesPerNs;
}

void StreamClock::restartSpan(int64_t nowNs, double frames)
{
    spanStartNs = spanOpenedNs = nowNs;
    spanStartFrames = frames;
    spanEndNs = 0;
}

bool StreamClock::settled(int64_t nowNs) const
{
    return started() && nowNs - firstReportNs >= kSettlingNs;
}

double StreamClock::framesAt(int64_t nowNs) const
{
    if (!started()) return 0.0;
    return anchorFrames + static_cast<double>(nowNs - anchorNs) * framesPerNs;
}

double StreamClock::report(int64_t nowNs, double frames)
{
    if (nowNs == 0) return 0.0;
    if (!started() || nowNs < anchorNs) {
        *this = {};
        anchorNs = spanStartNs = spanOpenedNs = firstReportNs = nowNs;
        anchorFrames = spanStartFrames = frames;
        framesPerNs = kNominalFramesPerNs;
        spanNs = kFirstSpanNs;
        return 0.0;
    }
    const bool settling = !settled(nowNs);
    const double projected = framesAt(nowNs);
    double sag = kSag;
    if (!speedLearned()) sag = settling ? kSettlingSag : kMaxSpeedError;
    const double line = projected - static_cast<double>(nowNs - anchorNs) * framesPerNs * sag;
    anchorNs = nowNs;
    if (frames < line) {
        anchorFrames = line;
        if (settling) return 0.0;
        // Late: remember the least late report of the run, and once the run is long enough that
        // no catching up will end it, the stream has moved there.
        const double lateness = line - frames;
        if (runStartNs == 0 || lateness < leastLateness) {
            if (runStartNs == 0) runStartNs = nowNs;
            leastLateness = lateness;
        }
        if (steadyStartNs == 0 || std::max(steadyMost, lateness) - std::min(steadyLeast, lateness) > kSteadySpread) {
            steadyStartNs = nowNs;
            steadyLeast = steadyMost = lateness;
        } else {
            steadyLeast = std::min(steadyLeast, lateness);
            steadyMost = std::max(steadyMost, lateness);
        }
        const bool steady = nowNs - steadyStartNs >= kSteadyLateNs && steadyLeast >= kMovedFrames;
        if (steady) leastLateness = steadyLeast;
        if (!steady && nowNs - runStartNs < kLateRunNs) return 0.0;
        runStartNs = steadyStartNs = 0;
        if (leastLateness < kMovedFrames) return 0.0;
        anchorFrames = line - leastLateness;
        restartSpan(nowNs, anchorFrames);
        lateMoveNs = nowNs;
        earlySinceMove = 0.0;
        return -leastLateness;
    }
    runStartNs = steadyStartNs = 0;
    anchorFrames = frames;
    if (lateMoveNs != 0 && nowNs - lateMoveNs > kCatchUpAfterMoveNs) lateMoveNs = 0;
    if (lateMoveNs != 0 && !settling) {
        // Measured from where the line would be at its speed, not from the sagged one: only a
        // report ahead of the stream's own pace is catching up.
        earlySinceMove += std::max(0.0, frames - projected);
        if (earlySinceMove >= kMovedFrames) {
            const double caughtUp = earlySinceMove;
            earlySinceMove = 0.0;
            restartSpan(nowNs, frames);
            return caughtUp;
        }
    }
    // A jump ahead is a move even right after another one, while the new span still takes its
    // earliest report as its start: that rule is for the reports' own scatter.
    if (!settling && frames - line >= kMovedFrames) {
        restartSpan(nowNs, frames);
        return frames - line;
    }
    if (settling || (nowNs - spanOpenedNs < kSpanEndNs && isEarlier(nowNs, frames, spanStartNs, spanStartFrames))) {
        // The speed is learned from where the stream stands once settled, not from its start.
        if (settling) spanOpenedNs = nowNs;
        spanStartNs = nowNs;
        spanStartFrames = frames;
        return 0.0;
    }
    if (nowNs - spanStartNs < spanNs) return 0.0;
    if (spanEndNs == 0 || isEarlier(nowNs, frames, spanEndNs, spanEndFrames)) {
        spanEndNs = nowNs;
        spanEndFrames = frames;
    }
    if (nowNs - spanStartNs < spanNs + kSpanEndNs) return 0.0;
    const double measured = (spanEndFrames - spanStartFrames) / static_cast<double>(spanEndNs - spanStartNs);
    framesPerNs = std::clamp(measured, kNominalFramesPerNs * (1.0 - kMaxSpeedError),
                             kNominalFramesPerNs * (1.0 + kMaxSpeedError));
    restartSpan(spanEndNs, spanEndFrames);
    spanNs = std::min(2 * spanNs, kLongestSpanNs);
    return 0.0;
}
