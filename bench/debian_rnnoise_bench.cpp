// Debian's librnnoise, the library the Linux build linked before it compiled RNNoise itself: one
// frame on one state, the yardstick for BM_RnnoiseFrame's paths. Its symbols carry the prefix
// debian_ (cmake/prefix_symbols.cmake), so it links beside the program's own RNNoise.
#include "bench_signals.h"

#include <benchmark/benchmark.h>
#include <rnnoise.h>

#include <vector>

extern "C" {
DenoiseState* debian_rnnoise_create(RNNModel* model);
void debian_rnnoise_destroy(DenoiseState* state);
float debian_rnnoise_process_frame(DenoiseState* state, float* out, const float* in);
}

namespace {

void BM_RnnoiseFrameDebian(benchmark::State& state)
{
    DenoiseState* rnnoise = debian_rnnoise_create(nullptr);
    timeRnnoiseFrames(state, [rnnoise](float* out, const float* in) {
        return debian_rnnoise_process_frame(rnnoise, out, in);
    });
    debian_rnnoise_destroy(rnnoise);
}
BENCHMARK(BM_RnnoiseFrameDebian)->Unit(benchmark::kMicrosecond);

}  // namespace
