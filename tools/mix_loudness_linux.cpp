#include "mix_loudness.h"

#include "audio_format.h"

#include <ebur128.h>

#include <cmath>
#include <new>

struct MixLoudness::Meter {
    ebur128_state* state = nullptr;
    ~Meter() { ebur128_destroy(&state); }
};

// Histogram mode: the gating keeps a fixed table instead of every 400 ms block, so the meter's
// memory doesn't grow with the length of the mix. A mono mix counts as one front channel.
MixLoudness::MixLoudness() : meter(std::make_unique<Meter>())
{
    meter->state = ebur128_init(kChannels, kSampleRate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
    if (meter->state == nullptr) throw std::bad_alloc();
}

MixLoudness::~MixLoudness() = default;

void MixLoudness::add(const float* samples, uint32_t frames)
{
    if (ebur128_add_frames_float(meter->state, samples, frames) == EBUR128_ERROR_NOMEM) throw std::bad_alloc();
}

double MixLoudness::integratedLufs() const
{
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(meter->state, &lufs) != EBUR128_SUCCESS) return -HUGE_VAL;
    return lufs;
}
