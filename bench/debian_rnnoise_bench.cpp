// Debian's librnnoise, the library the Linux build linked before it compiled RNNoise itself: one
// frame on one state, the yardstick for BM_RnnoiseFrame's paths. Its symbols carry the prefix
// debian_ (cmake/prefix_symbols.cmake), so it links beside the program's own RNNoise.
#include "bench_signals.h"
#include "float_mode.h"

#include <benchmark/benchmark.h>
#include <rnnoise.h>

#include <algorithm>
#include <vector>

extern "C" {
DenoiseState* debian_rnnoise_create(RNNModel* model);
void debian_rnnoise_destroy(DenoiseState* state);
float debian_rnnoise_process_frame(DenoiseState* state, float* out, const float* in);
}

namespace {

constexpr size_t kBlock = 480;

void BM_RnnoiseFrameDebian(benchmark::State& state)
{
    DenoiseState* rnnoise = debian_rnnoise_create(nullptr);
    std::vector<float> input = talk(kBlock * 64, 2);
    for (float& x : input) x = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
    std::vector<float> output(kBlock);
    size_t offset = 0;
    const FlushDenormalsScope flushDenormals;
    for (auto _ : state) {
        benchmark::DoNotOptimize(debian_rnnoise_process_frame(rnnoise, output.data(), input.data() + offset));
        offset = (offset + kBlock) % input.size();
    }
    debian_rnnoise_destroy(rnnoise);
}
BENCHMARK(BM_RnnoiseFrameDebian)->Unit(benchmark::kMicrosecond);

}  // namespace
