// Runs on the audio thread (mixBlock, levelAndLimit); configure() allocates and runs on the main
// thread only while no device of the mix runs.
#pragma once

#include "automixer.h"
#include "loudness_limiter.h"
#include "sound_options.h"

#include <cstdint>

// The mix-wide state of a live mix; configure() puts all three stages into their starting state.
struct MixBus {
    // With noise removal the mics' voice probabilities decide what is voice; the extra pass on the
    // mix isn't the bus's.
    SoundOptions options;
    int32_t micCount = 0;
    Automixer automixer;
    LoudnessLeveller leveller;
    PeakLimiter limiter;

    MixBus();

    // Main thread, no device running: sizes the per-mic arrays for max(0, micCount) mics.
    void configure(int32_t micCount, const SoundOptions& options);

    // Audio thread: mixes the mics' blocks into out[0..n), n = 1..480.
    void mixBlock(float* const* blockPointers, const uint32_t* blockLengths,
                  const float* voiceProbabilities, float* out, int32_t n)
    {
        automixBlock(automixer, options, micCount, blockPointers, blockLengths, voiceProbabilities, out, n);
    }
    // Audio thread: loudness leveller and look-ahead limiter, in place.
    void levelAndLimit(float* buffer, uint32_t frameCount)
    {
        ::levelAndLimit(leveller, limiter, options, automixer.voicedBlocks, buffer, frameCount);
    }
};
