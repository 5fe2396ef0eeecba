// Runs on each capture device's thread; never allocates, locks or waits.
#pragma once

#include "input_channel.h"

#include <cstdint>

// The body of the capture callback: boosts the mic's samples into its ring; what doesn't fit is
// counted in droppedFrames. `nowNs`, the monotonic time of the callback (0 where there is no
// clock), tells the playback callback when this delivery landed.
void writeCapture(InputChannel& channel, const float* input, uint32_t frameCount, int64_t nowNs = 0);
