// The real program started with CORVANE_RNNOISE_PATH: the variable is heard at start-up, a path the
// processor lacks or a name nobody knows leaves the best it has.
#include "rnnoise_path.h"
#include "shell.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string versionWith(const std::string& variable)
{
    const std::string command = variable + " " + CORVANE_EXE + " --version";
    int exitCode = 0;
    const std::string text = runShell(command, &exitCode);
    EXPECT_EQ(exitCode, 0) << command;
    return text;
}

std::string pathLine(RnnoisePath path)
{
    return std::string("Noise removal: RNNoise 0.2, ") + rnnoisePathName(path) + " path\n";
}

TEST(VersionProgram, TheEnvironmentPicksThePath)
{
    const RnnoisePath best = bestRnnoisePath();
    struct Case {
        const char* variable;
        RnnoisePath expected;
    };
    const Case cases[] = {
        {"CORVANE_RNNOISE_PATH=generic", RnnoisePath::generic},
        {"CORVANE_RNNOISE_PATH=sse4.1", runnableRnnoisePath(RnnoisePath::sse41, best)},
        {"CORVANE_RNNOISE_PATH=AVX2", runnableRnnoisePath(RnnoisePath::avx2, best)},
        {"CORVANE_RNNOISE_PATH=fastest", best},
        {"env -u CORVANE_RNNOISE_PATH", best},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const std::string text = versionWith(c.variable);
        EXPECT_NE(text.find(pathLine(c.expected)), std::string::npos) << text;
    }
}

}  // namespace
