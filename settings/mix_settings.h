// The choices that survive a restart: the mics with their boosts and alignment delays, the output,
// the four sound switches and the loudness target. Devices are kept by their catalogue id, never by
// index or name, so a saved mic is found again after the device order changes.
#pragma once

#include "sound_options.h"

#include <string>
#include <vector>

struct InputSetting {
    std::string deviceId;  // the capture device's id: 512 lowercase hex digits
    MicOptions options;

    bool operator==(const InputSetting&) const = default;
};

struct MixSettings {
    std::vector<InputSetting> inputs;  // in row order
    std::string outputId;              // the output device's id; empty = none
    SoundOptions sound;

    bool operator==(const MixSettings&) const = default;
};
