// The choices that survive a restart: the mics with their boosts and alignment delays, the output,
// the four sound switches and the loudness target. Devices are kept by their catalogue id, never by
// index or name, so a saved mic is found again after the device order changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct InputSetting {
    std::string deviceId;  // the capture device's id: 512 lowercase hex digits
    int32_t boostDb = 0;   // 0, 5, 10, 15, 20, 25 or 30
    float alignMs = 0.0f;  // alignment delay: 0, or greater than 0 and at most 30

    bool operator==(const InputSetting&) const = default;
};

struct MixSettings {
    std::vector<InputSetting> inputs;  // in row order
    std::string outputId;              // the output device's id; empty = none
    bool noiseRemoval = true;
    bool mixNoiseRemoval = true;
    bool balanceVoices = true;
    bool evenLoudness = true;
    int32_t loudnessTargetDb = -16;  // -14, -16, -18 or -20

    bool operator==(const MixSettings&) const = default;
};
