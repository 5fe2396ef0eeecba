// What the user interface asks a live mix to be.
#pragma once

#include <cstdint>
#include <vector>

struct MixRequest {
    std::vector<int32_t> micIndices;  // into the capture list, in the user's order
    std::vector<int32_t> boostsDb;    // one per mic: 0, 5, ..., 30
    int32_t outputIndex = -1;         // into the output list
    bool noiseRemoval = true;         // one Denoiser per mic
    bool mixNoiseRemoval = false;     // one more Denoiser on the finished mix
    bool balanceVoices = true;
    bool evenLoudness = true;
    int32_t loudnessTargetDb = -16;   // -14, -16, -18 or -20
};

inline bool isAllowedBoostDb(int32_t boostDb)
{
    return boostDb >= 0 && boostDb <= 30 && boostDb % 5 == 0;
}

inline bool isAllowedLoudnessTargetDb(int32_t targetDb)
{
    return targetDb == -14 || targetDb == -16 || targetDb == -18 || targetDb == -20;
}
