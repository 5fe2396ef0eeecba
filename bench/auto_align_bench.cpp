/*
 * Times the two costly steps of lining up mics, a lone FFT and a whole delay estimate for one
 * pair, on fixed-seed input built outside the timed loops.
 */
#include "audio_format.h"
#include "auto_align.h"
#include "delay_estimate.h"
#include "fft.h"
#include "input_channel.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

namespace {

std::vector<float> randomSigns(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<float> samples(count);
    for (float& s : samples) s = (rng() & 1u) != 0 ? 0.1f : -0.1f;
    return samples;
}

void BM_FftInPlace8192(benchmark::State& state)
{
    std::vector<std::complex<double>> values(8192);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (auto& v : values) v = {uniform(rng), 0.0};
    bool inverse = false;
    for (auto _ : state) {
        // Forward and inverse rounds alternate on the same array, so the reported time is the mean
        // of both directions.
        fftInPlace(values, inverse);
        inverse = !inverse;  // keeps the values bounded over many rounds
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_FftInPlace8192);

// One mic pair of a 6 s run: mic 2 hears the same broadband sound 24 samples later.
void BM_EstimateDelayOnePair(benchmark::State& state)
{
    // The 24 extra samples leave both cuts kAutoAlignFrames long: source[24] is reference[0] and
    // other[24], so other lags by 24.
    const std::vector<float> source = randomSigns(kAutoAlignFrames + 24, 5);
    const std::vector<float> reference(source.begin() + 24, source.end());
    const std::vector<float> other(source.begin(), source.end() - 24);
    for (auto _ : state) {
        DelayEstimate e =
            estimateDelay(reference.data(), other.data(), kAutoAlignFrames, kMaxAlignDelayFrames, kSampleRate);
        benchmark::DoNotOptimize(e);
    }
    // Fixed text, not computed from kAutoAlignFrames, so it must be changed along with it.
    state.SetLabel("288000 samples, 139 windows");
}
BENCHMARK(BM_EstimateDelayOnePair)->Unit(benchmark::kMillisecond);

}  // namespace
