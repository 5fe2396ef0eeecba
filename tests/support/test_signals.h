// Signals the tests and benchmarks feed the signal path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Uniform white noise in ±amplitude, the same for the same seed.
inline std::vector<float> noise(size_t count, float amplitude, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (float& x : samples) x = dist(rng);
    return samples;
}
