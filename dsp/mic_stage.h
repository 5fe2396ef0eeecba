// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include "live_mix.h"

#include <cstdint>

// renderPlayback's stage for each mic after its fill level: reads a block from its ring at the read
// rate (silence where its data hasn't come), removes DC, records it for Auto-Align and cleans it.
// blockLength 1..480; autoAlignRecording is the Auto-Align state read once for the whole block.
// Exposed for tests and benchmarks.
void readMicBlock(LiveMix& mix, InputChannel& channel, uint32_t blockLength, bool autoAlignRecording);
