// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include "live_mix.h"

#include <cstdint>

// The body of the playback callback: keeps every ring at its target fill, reads and cleans each
// primed mic, mixes, levels, limits and clamps into output[0..frameCount), and publishes the meters.
// Runs with flush-to-zero and denormals-are-zero set, and restores the caller's mode on return.
// `nowNs`: the callback's monotonic time, on the clock the capture callbacks stamp; 0 offline.
void renderPlayback(LiveMix& mix, float* output, uint32_t frameCount, int64_t nowNs = 0);

// The stages renderPlayback runs, in its order, exposed for tests and benchmarks.
void updateFillLevel(InputChannel& channel, int64_t nowNs = 0);
// blockLength 1..480; autoAlignRecording is the Auto-Align state read once for the whole block.
void readMicBlock(LiveMix& mix, InputChannel& channel, uint32_t blockLength, bool autoAlignRecording);
void updateMicMeters(LiveMix& mix);
void runMixNoisePass(LiveMix& mix, float* output, uint32_t frameCount);
void clampAndMeterOutput(LiveMix& mix, float* output, uint32_t frameCount);
