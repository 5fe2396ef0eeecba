/*
 * Passes samples and loudness queries straight to one LoudnessMeter per MixLoudness object.
 */
#include "mix_loudness.h"

#include "loudness_meter.h"

struct MixLoudness::Meter {
    LoudnessMeter loudness;
};

MixLoudness::MixLoudness() : meter(std::make_unique<Meter>()) {}

// Defined where Meter is complete, as unique_ptr's deleter requires.
MixLoudness::~MixLoudness() = default;

void MixLoudness::add(const float* samples, uint32_t frames) { meter->loudness.add(samples, frames); }

double MixLoudness::integratedLufs() const { return meter->loudness.integratedLufs(); }
