// Main thread only: RNNoise asks for its path when a state is created, never while one runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The set of RNNoise kernels a state runs, in RNNoise's own arch numbering: the generic C code runs
// on any processor; SSE4.1 and AVX2 only where the processor (and the system, for AVX2's wide
// registers) has them.
enum class RnnoisePath : int { generic = 0, sse41 = 1, avx2 = 2 };

inline constexpr RnnoisePath kRnnoisePaths[] = {RnnoisePath::generic, RnnoisePath::sse41, RnnoisePath::avx2};

// The environment variable that asks for a path by name: read once, when the path is first asked for
// (the first state, or --version). A path the processor lacks gives the best one below it; an
// unknown name is ignored.
inline constexpr char kRnnoisePathVariable[] = "CORVANE_RNNOISE_PATH";

// The path states created from now on run: the best this processor has, or the lower one asked for.
RnnoisePath rnnoisePath();
// The best path this processor and this build have.
RnnoisePath bestRnnoisePath();
// Tests and benchmarks: states created from now on run `path`, or the best below it this processor
// has; returns the path they run.
RnnoisePath forceRnnoisePath(RnnoisePath path);

// How many RNNoise states were created on `path` so far: what RNNoise itself was told.
uint64_t rnnoiseStatesCreated(RnnoisePath path);

// "generic C", "SSE4.1", "AVX2": what a report names.
const char* rnnoisePathName(RnnoisePath path);
// "generic", "sse4.1", "avx2" (any case): the variable's values.
std::optional<RnnoisePath> parseRnnoisePath(std::string_view name);

// [SECTION] Implementation detail shared by the processor's files (rnnoise_path_x86.cpp, _other.cpp)

// The path for a state RNNoise is creating now, counted (RNNoise's rnn_select_arch).
RnnoisePath rnnoisePathForNewState();

// The path for `asked` on a processor whose best is `best`.
inline RnnoisePath runnableRnnoisePath(RnnoisePath asked, RnnoisePath best)
{
    return static_cast<int>(asked) < static_cast<int>(best) ? asked : best;
}
