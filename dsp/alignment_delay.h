// Main thread: converting between alignment delays in milliseconds and in frames.
#pragma once

#include "audio_format.h"
#include "input_channel.h"

#include <cstdint>

// Rounded to whole frames in single precision and limited to 0..kMaxAlignMs; NaN and negatives give 0.
inline uint32_t alignFramesForMs(float ms)
{
    if (!(ms > 0.0f)) return 0;
    const float frames = ms * static_cast<float>(kSampleRate) / 1000.0f + 0.5f;
    if (!(frames < static_cast<float>(kMaxAlignDelayFrames))) return kMaxAlignDelayFrames;
    return static_cast<uint32_t>(frames);
}

inline float alignMsForFrames(uint32_t frames)
{
    return static_cast<float>(frames) * 1000.0f / static_cast<float>(kSampleRate);
}
