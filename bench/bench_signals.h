// What the benchmarks feed the signal path.
#pragma once

#include "test_signals.h"

#include <cstdint>
#include <random>
#include <vector>

// Speech-like: noise whose level changes every 100 ms, some of it loud enough for the limiter.
inline std::vector<float> talk(size_t count, uint32_t seed)
{
    std::vector<float> samples = noise(count, 1.0f, seed);
    std::mt19937 rng(seed + 1);
    std::uniform_real_distribution<float> level(0.02f, 1.6f);
    float gain = 1.0f;
    for (size_t i = 0; i < count; ++i) {
        if (i % 4800 == 0) gain = level(rng);
        samples[i] *= gain;
    }
    return samples;
}
