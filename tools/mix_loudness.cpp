#include "mix_loudness.h"

#include "audio_format.h"

#include <cmath>
#include <new>

// Histogram mode: the gating keeps a fixed table instead of every 400 ms block, so the meter's
// memory doesn't grow with the length of the mix. A mono mix counts as one front channel.
MixLoudness::MixLoudness() : state(ebur128_init(kChannels, kSampleRate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM))
{
    if (state == nullptr) throw std::bad_alloc();
}

MixLoudness::~MixLoudness() { ebur128_destroy(&state); }

void MixLoudness::add(const float* samples, uint32_t frames)
{
    if (ebur128_add_frames_float(state, samples, frames) == EBUR128_ERROR_NOMEM) throw std::bad_alloc();
}

double MixLoudness::integratedLufs() const
{
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(state, &lufs) != EBUR128_SUCCESS) return -HUGE_VAL;
    return lufs;
}
