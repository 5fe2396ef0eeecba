// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include "live_mix.h"

#include <cstdint>

// The body of the playback callback: keeps every ring at its target fill, reads and cleans each
// primed mic, mixes, levels, limits and clamps into output[0..frameCount), and publishes the meters.
// Runs with flush-to-zero and denormals-are-zero set, and restores the caller's mode on return.
void renderPlayback(LiveMix& mix, float* output, uint32_t frameCount);

// The stages renderPlayback runs, exposed for tests and benchmarks.
void updateFillLevel(InputChannel& channel);
void readMicBlock(LiveMix& mix, InputChannel& channel, uint32_t blockLength);
