// The graph's side of a live mix (graph_cycle.h): written by the graph's data thread once the mix's
// node runs, except the published figures, which the main thread reads.
#pragma once

#include "audio_format.h"

#include <array>
#include <atomic>
#include <cstdint>

// The largest cycle a graph runs (PipeWire's quantum limit).
inline constexpr uint32_t kMaxGraphCycleFrames = 8192;
// A mic's ring on the graph: its alignment delay, a cycle and a block, with room to spare.
inline constexpr uint32_t kGraphRingFrames = 16384;
// Rendered output not yet played: up to a cycle less one frame, a block and the lead.
inline constexpr uint32_t kGraphPendingFrames = 16384;
// At rate 1 the interpolator hands out its input two samples late (it looks two ahead).
inline constexpr uint32_t kGraphReadDelayFrames = 2;

// Published for the status queries (relaxed).
struct GraphPublished {
    std::atomic<uint32_t> cycleFrames{0};     // the last cycle's length
    std::atomic<uint32_t> leadFrames{0};      // the output's lead over the blocks
    std::atomic<uint64_t> lostFrames{0};      // output frames lost to stalls and to a larger lead
    std::atomic<uint64_t> stalls{0};          // jumps of the graph's position
    std::atomic<uint32_t> offRate{0};         // the graph's rate while it isn't the mix's, else 0
    std::atomic<int64_t> lastCycleNs{0};
};

struct MixGraph {
    bool started = false;   // a cycle has run since the node connected
    uint64_t nextPosition = 0;  // where the next cycle begins on the driver's clock, if nothing jumps
    uint32_t driverId = 0;
    uint32_t cycleDivisor = kBlockFrames;  // the greatest common divisor of every cycle so far and a block
    uint32_t leadFrames = 0;   // silence the output was given ahead of the blocks so far
    uint64_t inputFrames = 0;     // frames every mic's ring was given
    uint64_t renderedFrames = 0;  // frames of blocks rendered
    // The output's rendered frames not yet played, as a ring.
    std::array<float, kGraphPendingFrames> pending{};
    uint32_t pendingStart = 0;
    uint32_t pendingFill = 0;
    GraphPublished published;
};
