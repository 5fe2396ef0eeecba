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
// The span the speed is learned over starts short, so a start settles soon, and doubles to the
// longest, over which the earliest reports' own scatter (a few frames) is a few ppm.
constexpr int64_t kFirstSpanNs = 2'000'000'000;
constexpr int64_t kLongestSpanNs = 16'000'000'000;
// How far the line falls behind the learned speed while reports come late: small, so a lag of
// seconds that ends by itself moves the line by a fraction of a millisecond.
constexpr double kSag = 0.0003;

}  // namespace

bool StreamClock::settled(int64_t nowNs) const
{
    return started() && nowNs - firstReportNs >= kSettlingNs;
}

double StreamClock::framesAt(int64_t nowNs) const
{
    if (!started()) return 0.0;
    return anchorFrames + static_cast<double>(nowNs - anchorNs) * framesPerNs;
}

void StreamClock::report(int64_t nowNs, double frames)
{
    if (nowNs == 0) return;
    if (!started() || nowNs < anchorNs) {
        *this = {};
        anchorNs = spanStartNs = firstReportNs = nowNs;
        anchorFrames = spanStartFrames = frames;
        framesPerNs = kNominalFramesPerNs;
        spanNs = kFirstSpanNs;
        return;
    }
    const bool settling = !settled(nowNs);
    double sag = kSag;
    if (spanNs == kFirstSpanNs) sag = settling ? kSettlingSag : kMaxSpeedError;
    const double line = framesAt(nowNs) - static_cast<double>(nowNs - anchorNs) * framesPerNs * sag;
    anchorNs = nowNs;
    if (frames < line) {
        anchorFrames = line;
        return;
    }
    anchorFrames = frames;
    if (settling) {
        // The speed is learned from where the stream stands once settled, not from its start.
        spanStartNs = nowNs;
        spanStartFrames = frames;
    } else if (nowNs - spanStartNs >= spanNs) {
        const double measured = (frames - spanStartFrames) / static_cast<double>(nowNs - spanStartNs);
        framesPerNs = std::clamp(measured, kNominalFramesPerNs * (1.0 - kMaxSpeedError),
                                 kNominalFramesPerNs * (1.0 + kMaxSpeedError));
        spanStartNs = nowNs;
        spanStartFrames = frames;
        spanNs = std::min(2 * spanNs, kLongestSpanNs);
    }
}
