// Runs on the graph's data thread (runGraphCycle); never allocates, locks or waits.
// prepareGraphCycle runs on the main thread before the mix's node connects.
//
// On a graph that runs every node on one clock in cycles (PipeWire), the whole signal path runs once
// per cycle: every mic's frames of the cycle into its ring, then the output's frames. The mics and
// the output share the cycle's clock, so no rate is steered and no ring is held at a fill of its own:
// a ring keeps its mic's alignment delay plus only what the 480-frame blocks need, and the output
// leads the blocks by the least that lets every cycle size the graph has run at be served.
#pragma once

#include "live_mix.h"
#include "mix_graph.h"

#include <cstdint>

// Where a cycle stands on the graph's clock, as its driver says.
struct GraphCycleClock {
    uint64_t position = 0;  // the cycle's first frame on the driver's clock
    uint32_t frames = 0;    // the cycle's length, 1..kMaxGraphCycleFrames
    uint32_t driverId = 0;  // which node drives the graph; another is a new starting point
    int64_t nowNs = 0;      // the cycle's time on the monotonic clock
    uint32_t rate = kSampleRate;  // the graph's sample rate in this cycle
};

// Main thread, before the node connects and after prepareLiveMix: every mic primed at rate 1 with its
// alignment delay held back as silence, the output's lead and its counters at rest.
void prepareGraphCycle(LiveMix& mix);

// A file read on the graph's clock, unlike a live stream, can be read ahead: handing the
// interpolator the samples it looks ahead to (the mic's alignment delay's silence first, then
// graphLeadInFrames of the file's) before the first cycle makes the file's frame k the mix's frame
// k + the delay, with no read delay, so a track recorded from a mix mixes again on the same blocks.
// Main thread, after prepareGraphCycle.
uint32_t graphLeadInFrames(const InputChannel& channel);
void leadInWithoutReadDelay(InputChannel& channel, const float* leadIn);

// One graph cycle: micInputs[i] is mic i's clock.frames samples, or null where its port had no
// buffer this cycle (heard as silence, counted lost); output receives clock.frames samples (null:
// the mix runs and its output goes nowhere). A jump of the position past the last cycle's end is a
// stall: its frames are counted lost on every mic and the output, and nothing else changes.
// A cycle at another sample rate than the mix's is not mixed (its samples would play at the wrong
// pitch): the output is silent, its frames are counted lost alike, its rate is published, and the
// next cycle at the mix's rate is a new starting point.
void runGraphCycle(LiveMix& mix, const float* const* micInputs, float* output, const GraphCycleClock& clock);

// Frames from a mic's sample to the same sample in the output at the lead a cycle of `cycleFrames`
// needs, with the noise removal and limiter the mix was prepared with: what the node declares to
// the graph as its own latency.
uint32_t graphPathLatencyFrames(const LiveMix& mix, uint32_t cycleFrames);

// Frames the output must lead the rendered blocks by to serve every cycle size whose greatest common
// divisor with a block is `cycleDivisor` (a block's frames for sizes that divide into blocks).
uint32_t graphLeadFrames(uint32_t cycleDivisor);
