// What the benchmarks feed the signal path.
#pragma once

#include "float_mode.h"
#include "test_signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// RNNoise's frame, timed on speech-like input at RNNoise's 16-bit scale: `process(output, input)`
// runs one 480-frame frame of whichever library or path the benchmark measures.
// Speech-like input at RNNoise's 16-bit scale, 64 frames of 480.
inline std::vector<float> rnnoiseInput()
{
    std::vector<float> input = talk(480 * 64, 2);
    for (float& x : input) x = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
    return input;
}

template <typename Process>
void timeRnnoiseFrames(benchmark::State& state, Process process)
{
    constexpr size_t kFrame = 480;
    const std::vector<float> input = rnnoiseInput();
    std::vector<float> output(kFrame);
    size_t offset = 0;
    const FlushDenormalsScope flushDenormals;
    for (auto _ : state) {
        benchmark::DoNotOptimize(process(output.data(), input.data() + offset));
        offset = (offset + kFrame) % input.size();
    }
}
