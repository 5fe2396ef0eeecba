// `corvane --version` names the RNNoise path that new mixes run, whichever was forced.
#include "rnnoise_path.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The stream is rewound between writing and reading, or the loop would start at its end. Without a
// temporary file the result is empty, which fails the test's checks.
std::string printed()
{
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return "";
    printVersion(out);
    std::rewind(out);
    std::string text;
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
}

TEST(Version, NamesTheRnnoisePathNewMixesRun)
{
    // The forced path outlasts a single call, so the one found here is put back at the end.
    // forceRnnoisePath returns another path than asked when the processor lacks it.
    const RnnoisePath saved = rnnoisePath();
    for (const RnnoisePath path : kRnnoisePaths) {
        SCOPED_TRACE(rnnoisePathName(path));
        if (forceRnnoisePath(path) != path) continue;  // not on this processor
        const std::string text = printed();
        EXPECT_EQ(text.rfind("Corvane ", 0), 0u) << text;
        EXPECT_NE(text.find("\nNoise removal: RNNoise 0.2, " + std::string(rnnoisePathName(path)) + " path\n"),
                  std::string::npos)
            << text;
    }
    forceRnnoisePath(saved);
}

}  // namespace
