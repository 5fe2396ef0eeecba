// Main thread only: the path is read when an RNNoise state is created.
#include "rnnoise_path.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iterator>

namespace {

// Settles which RNNoise kernels a new state runs. A forced path wins; otherwise the startup choice
// holds, which is the environment's request capped at the processor's best.
// rnnoisePathForNewState() takes that answer and counts it. Names and counters are indexed by the
// enum's value, so their order must follow RnnoisePath.
constexpr const char* kPathNames[] = {"generic C", "SSE4.1", "AVX2"};
constexpr std::string_view kVariableValues[] = {"generic", "sse4.1", "avx2"};

RnnoisePath pathAtStartup()
{
    const RnnoisePath best = bestRnnoisePath();
    const char* asked = std::getenv(kRnnoisePathVariable);
    const std::optional<RnnoisePath> parsed = asked != nullptr ? parseRnnoisePath(asked) : std::nullopt;
    // Asking for avx2 where the best is sse41 gives sse41.
    return parsed ? runnableRnnoisePath(*parsed, best) : best;
}

// -1 means nothing is forced; it can't be 0, which is the generic path.
std::atomic<int> forcedPath{-1};
std::atomic<uint64_t> statesCreated[std::size(kRnnoisePaths)];

}  // namespace

RnnoisePath rnnoisePath()
{
    // Initialised on the first call, so later changes to the variable have no effect.
    static const RnnoisePath atStartup = pathAtStartup();
    const int forced = forcedPath.load();
    return forced >= 0 ? static_cast<RnnoisePath>(forced) : atStartup;
}

RnnoisePath forceRnnoisePath(RnnoisePath path)
{
    const RnnoisePath runnable = runnableRnnoisePath(path, bestRnnoisePath());
    forcedPath.store(static_cast<int>(runnable));
    return runnable;
}

RnnoisePath rnnoisePathForNewState()
{
    const RnnoisePath path = rnnoisePath();
    statesCreated[static_cast<int>(path)].fetch_add(1);
    return path;
}

uint64_t rnnoiseStatesCreated(RnnoisePath path)
{
    return statesCreated[static_cast<int>(path)].load();
}

const char* rnnoisePathName(RnnoisePath path)
{
    return kPathNames[static_cast<int>(path)];
}

std::optional<RnnoisePath> parseRnnoisePath(std::string_view name)
{
    for (const RnnoisePath path : kRnnoisePaths) {
        const std::string_view value = kVariableValues[static_cast<int>(path)];
        // Equal lengths keep value[i] in range and stop "sse4" from matching "sse4.1".
        if (name.size() != value.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size(); ++i) {
            // Only the input is lowered, so kVariableValues must stay lower case.
            same = same && std::tolower(static_cast<unsigned char>(name[i])) == value[i];
        }
        if (same) return path;
    }
    return std::nullopt;
}
