// Runs on the output device's thread; never allocates, locks or waits. Its arrays are sized by
// MixBus::configure on the main thread.
#pragma once

#include "sound_options.h"

#include <cstdint>
#include <vector>

// Gain sharing: each mic's gain follows its share of the voice energy; Σ gain² = 1 before balance.
struct Automixer {
    std::vector<float> power;            // mean square of the mic's last block
    std::vector<float> peak;             // largest magnitude in the mic's last block
    std::vector<float> voiceHold;        // voice probability held with decay
    std::vector<float> smoothedPower;    // smoothed, voice-weighted power
    std::vector<float> share;            // 0..1, all shares sum to 1
    std::vector<float> gain;             // gain reached at the end of the last block
    std::vector<float> learnedLevelDb;   // learned talker level
    std::vector<int32_t> learnCount;     // learning updates, up to 300
    std::vector<float> balanceTargetDb;  // balance correction wanted now
    std::vector<float> balanceDb;        // balance correction applied
    std::vector<int32_t> voiceRun;       // consecutive blocks with voice
    std::vector<uint8_t> invalid;        // the last block's sum of squares was not finite
    int32_t voicedBlocks = 0;            // consecutive blocks in which any mic had voice
    bool anyVoice = false;
};

// Audio thread: mixes the mics' blocks into out[0..n), n = 1..480; the automixer's arrays are sized
// for micCount mics (MixBus::configure).
void automixBlock(Automixer& automixer, const SoundOptions& options, int32_t micCount, float* const* blockPointers,
                  const uint32_t* blockLengths, const float* voiceProbabilities, float* out, int32_t n);
