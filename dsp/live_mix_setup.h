// Main thread only: everything here allocates or frees, and runs while no device of the mix runs.
#pragma once

#include "live_mix.h"
#include "mix_request.h"
#include "prepare_failure.h"

// Sizes the mix bus, the channels, their rings, FIFOs, Denoisers and scratch arrays for a validated
// request and sets the mics' alignment delays (held to 0..kMaxAlignMs), without opening any device.
// Each ring holds `ringFrames` (a graph's cycles need kGraphRingFrames). On a failure the caller
// tears down what was made.
[[nodiscard]] PrepareFailure prepareLiveMix(LiveMix& mix, const MixRequest& request,
                                            uint32_t ringFrames = kRingFrames);

// Frees what prepareLiveMix made, once every device is stopped and uninitialised, and returns the
// mix to its idle state (mix bus at its defaults, meters at 0). Device handles are the caller's.
void releaseLiveMix(LiveMix& mix);

// The boost as a linear gain in single precision; exactly 1 for 0 dB.
float boostGainForDb(int32_t boostDb);
