// The one audio format of the whole signal path: 48 kHz mono float in 480-frame (10 ms) blocks.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSampleRate = 48000;
inline constexpr uint32_t kChannels = 1;
inline constexpr uint32_t kBlockFrames = 480;
