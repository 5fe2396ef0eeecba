// What the user interface asks a live mix to be.
#pragma once

#include "sound_options.h"

#include <cstdint>
#include <vector>

// One mic of the mix: which capture device, and its choices.
struct MixMic {
    int32_t deviceIndex = -1;  // into the capture list; -1 = none
    MicOptions options;

    bool operator==(const MixMic&) const = default;
};

struct MixRequest {
    std::vector<MixMic> mics;  // in the user's order
    int32_t outputIndex = -1;  // into the output list
    SoundOptions sound;
};
