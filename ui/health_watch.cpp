/*
 * Turns running loss counters into a test for ten quiet seconds by comparing them with the counts
 * the watch kept from the previous call, then checks each mic's buffer and drift.
 */
#include "health_watch.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kBufferSlackMs = 5.0f;
constexpr float kMaxDriftPpm = 200.0f;
constexpr double kQuietS = 10.0;
}  // namespace

bool mixLooksHealthy(const std::vector<MicDiagnostics>& mics, HealthWatch& watch, double nowS)
{
    std::vector<uint64_t> counts;
    counts.reserve(mics.size());
    for (const MicDiagnostics& m : mics) counts.push_back(m.lostFrames + m.droppedFrames);
    const bool sameMix = counts.size() == watch.counts.size() &&
                         std::equal(counts.begin(), counts.end(), watch.counts.begin(), std::greater_equal<>());
    if (!sameMix) {
        // Far enough in the past that a new mix passes the quiet test at once.
        watch.lastMoveS = -1e9;
    } else if (counts != watch.counts) {
        watch.lastMoveS = nowS;
    }
    watch.counts = std::move(counts);
    if (nowS - watch.lastMoveS < kQuietS) return false;
    return std::all_of(mics.begin(), mics.end(), [](const MicDiagnostics& m) {
        // A buffer of 32 ms with alignment 10 and target 20 is 2 ms off, within the slack of 5.
        return std::fabs(m.bufferMs - m.alignMs - m.targetMs) <= kBufferSlackMs && std::fabs(m.driftPpm) <= kMaxDriftPpm;
    });
}
