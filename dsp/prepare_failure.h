// Main thread only: why prepareLiveMix couldn't size a mix (texts/engine_texts.h has the words).
#pragma once

#include <cstdint>

enum class PrepareFailure : uint8_t {
    none,
    outOfMemory,
    unexpectedFrameSize,  // the RNNoise build works in frames other than 480 samples
    noiseRemovalFailed,   // RNNoise gave no state
};
