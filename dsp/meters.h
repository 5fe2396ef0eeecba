// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include "live_mix.h"

#include <cstdint>

// renderPlayback's meters: each mic's level, peak, share and balance after the automixer, published
// for the window. Exposed for tests and benchmarks.
void updateMicMeters(LiveMix& mix);

// renderPlayback's last stage: nothing non-finite or beyond full scale leaves the program; the mix's
// level, peak and loudness are published.
void clampAndMeterOutput(LiveMix& mix, float* output, uint32_t frameCount);
