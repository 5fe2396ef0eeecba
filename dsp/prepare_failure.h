// Why prepareLiveMix couldn't size a mix (the texts table has its words).
#pragma once

#include <cstdint>

enum class PrepareFailure : uint8_t {
    none,
    outOfMemory,
    unexpectedFrameSize,  // the RNNoise build works in frames other than 480 samples
    noiseRemovalFailed,   // RNNoise gave no state
};
