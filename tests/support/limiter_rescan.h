// The peak limiter done the plain way, rescanning all 120 peak slots for every sample: the reference
// the sliding-window maximum of PeakLimiter::process must match bit for bit, and its speed yardstick.
#pragma once

#include "loudness_limiter.h"

#include <cmath>
#include <cstdint>

inline void limitByRescan(PeakLimiter& limiter, float* samples, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const float x = samples[i];
        limiter.delayLine[limiter.position] = x;
        limiter.peakRing[limiter.position] = std::fabs(x);
        float peak = 0.0f;
        for (const float magnitude : limiter.peakRing) {
            if (magnitude > peak) peak = magnitude;
        }
        const float target = peak > kLimiterCeiling ? kLimiterCeiling / peak : 1.0f;
        limiter.gain = target < limiter.gain ? target : target + (limiter.gain - target) * limiter.release;
        limiter.gainSum += static_cast<double>(limiter.gain) - static_cast<double>(limiter.gainRing[limiter.position]);
        limiter.gainRing[limiter.position] = limiter.gain;
        limiter.position = limiter.position + 1 == kLimiterWindow ? 0 : limiter.position + 1;
        samples[i] = static_cast<float>(limiter.gainSum / kLimiterWindow) * limiter.delayLine[limiter.position];
    }
}
