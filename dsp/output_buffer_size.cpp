// Runs on the output device's thread; never allocates, locks or waits.
#include "output_buffer_size.h"

#include <algorithm>

namespace {
// Moves the output between five periods and three: down after a calm, quiet stretch, up again at
// an underrun. Decisions use the plain fields, and the atomics only carry results to other
// readers. resetOutputBufferSize() leaves calmNeededNs alone, so the learned wait outlives a mix.
constexpr int64_t kLongestCalmNs = 960'000'000'000;  // 16 minutes
}  // namespace

void resetOutputBufferSize(OutputBufferSize& size)
{
    size.resizable = false;
    size.periods = size.askedPeriods = kMostOutputPeriods;
    size.calmSinceNs = size.lastLossSeenNs = size.lastResizeNs = 0;
    size.publishedPeriods.store(kMostOutputPeriods, std::memory_order_relaxed);
    size.underruns.store(0, std::memory_order_relaxed);
}

uint32_t nextOutputPeriods(OutputBufferSize& size, int64_t nowNs, int64_t lastLossNs, float outputLevel)
{
    if (nowNs == 0) return size.periods;
    if (size.calmSinceNs == 0) size.calmSinceNs = nowNs;
    uint32_t periods = size.periods;
    // Losses are told apart by timestamp alone, so several between two calls count as one.
    if (lastLossNs != size.lastLossSeenNs) {
        size.lastLossSeenNs = lastLossNs;
        size.underruns.fetch_add(1, std::memory_order_relaxed);
        size.calmSinceNs = nowNs;
        if (size.resizable && periods < kMostOutputPeriods) {
            periods = kMostOutputPeriods;
            // Doubles only on leaving a smaller size: 60 s becomes 120, 240, 480, then stays at
            // 960. An underrun at five just restarts the calm stretch.
            size.calmNeededNs = std::min(2 * size.calmNeededNs, kLongestCalmNs);
        }
    } else if (size.resizable && periods > kLeastOutputPeriods && nowNs - size.calmSinceNs >= size.calmNeededNs &&
               outputLevel < size.quietLevel) {
        periods = kLeastOutputPeriods;
    }
    if (periods != size.periods) {
        size.periods = periods;
        size.lastResizeNs = nowNs;
        size.publishedPeriods.store(periods, std::memory_order_relaxed);
    }
    return periods;
}
