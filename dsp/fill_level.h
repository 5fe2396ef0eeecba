// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include "input_channel.h"

#include <cstdint>

// When a block is rendered, against the clocks (servePlayback); offline, none of it.
struct BlockTiming {
    int64_t nowNs = 0;  // the callback's monotonic time, on the clock the capture callbacks stamp
    // How far the block's first frame is behind the output's schedule at nowNs: positive when the
    // request came late, negative for a later block of a request.
    double outputLagFrames = 0.0;
    bool outputSettled = true;  // the output's clock has learned where it stands
    bool outputSpeedLearned = true;  // and has learned its speed once
};

// renderPlayback's first stage for each mic: where its ring stands against its target at this
// block, priming it, and the read rate that holds it there. Exposed for tests and benchmarks.
void updateFillLevel(InputChannel& channel, const BlockTiming& timing = {});

// Keeps a primed mic's place in the mix's time line when its stream or the output moved: positive
// `frames` of its data are skipped (it stands that much later now), negative ones played as
// silence first. Counted as dropped and lost frames.
void moveMicPlace(InputChannel& channel, double frames);
