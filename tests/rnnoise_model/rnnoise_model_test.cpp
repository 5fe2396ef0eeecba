// RNNoise 0.2's own sources built with the model written from Debian's library (the program's
// RNNoise) against Debian's library itself, on a minute of noisy speech, each in a process of its
// own (the generic path asked for by the environment, as a user comparing would): the same output
// and the same voice probabilities, or the model came out wrong.
#include "test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<float> readFloats(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> values(fs::file_size(path) / sizeof(float));
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

void writeFloats(const fs::path& path, const std::vector<float>& values)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

}  // namespace

TEST(RnnoiseModel, SourcesWithTheWrittenModelMatchDebiansLibrary)
{
    const fs::path dir = fs::path(CORVANE_RNNOISE_WORK_DIR);
    fs::create_directories(dir);
    // Speech with broadband noise and a hum, as a room mic hears it.
    std::vector<float> input = readFloats(CORVANE_TEST_SPEECH_RAW);
    ASSERT_GE(input.size(), size_t{60 * 48000}) << "the speech should last a minute";
    const std::vector<float> hiss = noise(input.size(), 0.02f, 11);
    for (size_t n = 0; n < input.size(); ++n) {
        input[n] = 0.5f * input[n] + hiss[n] + 0.01f * static_cast<float>(std::sin(0.00785 * double(n)));
    }
    writeFloats(dir / "input.raw", input);

    for (const char* build : {"debian", "source"}) {
        const std::string exe = build == std::string("debian") ? RNNOISE_RUN_DEBIAN
                                                               : "CORVANE_RNNOISE_PATH=generic " RNNOISE_RUN_SOURCE;
        const std::string command = exe + " " + (dir / "input.raw").string() + " " + (dir / build).string() +
                                    ".out " + (dir / build).string() + ".vad";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const std::vector<float> expected = readFloats(dir / "debian.out");
    const std::vector<float> output = readFloats(dir / "source.out");
    const std::vector<float> expectedVad = readFloats(dir / "debian.vad");
    const std::vector<float> vad = readFloats(dir / "source.vad");
    fs::remove_all(dir);

    ASSERT_EQ(expected.size(), input.size() / 480 * 480);
    ASSERT_EQ(output.size(), expected.size());
    ASSERT_EQ(vad.size(), expectedVad.size());
    EXPECT_LE(largestDifference(output, expected), 1e-6f);
    EXPECT_LE(largestDifference(vad, expectedVad), 1e-6f);
    // Not silence on both sides: the denoiser kept the speech and heard a voice.
    EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0.05f);
    EXPECT_GT(*std::max_element(expectedVad.begin(), expectedVad.end()), 0.9f);
}
