// Main thread only. x86-64: RNNoise's own reading of the processor, narrowed by what the system saves.
#include "rnnoise_path.h"

// RNNoise's x86 choice (x86cpu.c), renamed by the build (cmake/rnnoise.cmake) so that
// rnn_select_arch below can take its place.
extern "C" int rnn_cpu_arch(void);

RnnoisePath bestRnnoisePath()
{
    static const RnnoisePath best = [] {
        auto path = static_cast<RnnoisePath>(rnn_cpu_arch());
        // RNNoise reads the processor's feature bits only. AVX2 code also needs a system that saves
        // the 256-bit registers on a thread switch, which the compiler's own check includes.
        const bool wideRegistersSaved = __builtin_cpu_supports("avx2");
        if (path == RnnoisePath::avx2 && !wideRegistersSaved) path = RnnoisePath::sse41;
        return path;
    }();
    return best;
}

// RNNoise calls this once per state (rnnoise_init) and keeps the answer for the state's life.
extern "C" int rnn_select_arch(void)
{
    return static_cast<int>(rnnoisePathForNewState());
}
