// Each of RNNoise's paths, forced in turn, against Debian's library on a minute of noisy speech (6000
// frames, made with Debian's output on the build machine by rnnoise_reference.c). Every path must
// give Debian's output and voice probabilities bit for bit: the generic path is the same code as
// Debian's build; the SSE4.1 kernels reach the same sums; the AVX2 ones do once they multiply and
// add apart and round their 8-bit inputs as the generic code does (cmake/rnnoise.cmake). Each is
// also held to the looser bound the kernels were first given, -60 dBFS on any frame and 0.001 in any
// voice probability, so that a failure says how far off it is.
#include "rnnoise_path.h"

#include <gtest/gtest.h>
#include <rnnoise.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kFrame = 480;
constexpr size_t kFrames = 6000;
constexpr float kLargestDifference = 0.001f;  // -60 dBFS
constexpr float kLargestVoiceDifference = 0.001f;

std::vector<float> readFloats(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> values(fs::exists(path) ? fs::file_size(path) / sizeof(float) : 0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

struct Denoised {
    std::vector<float> output;
    std::vector<float> voice;
};

// As rnnoise_reference.c runs Debian's library: 16-bit sample values in, full scale 1 out.
Denoised denoise(const std::vector<float>& input)
{
    Denoised run{std::vector<float>(input.size()), {}};
    DenoiseState* state = rnnoise_create(nullptr);
    std::vector<float> frame(kFrame);
    for (size_t start = 0; start + kFrame <= input.size(); start += kFrame) {
        for (size_t i = 0; i < kFrame; ++i) frame[i] = input[start + i] * 32768.0f;
        run.voice.push_back(rnnoise_process_frame(state, frame.data(), frame.data()));
        for (size_t i = 0; i < kFrame; ++i) run.output[start + i] = frame[i] / 32768.0f;
    }
    rnnoise_destroy(state);
    return run;
}

struct ForcedPath {
    RnnoisePath saved = rnnoisePath();
    explicit ForcedPath(RnnoisePath path) { forceRnnoisePath(path); }
    ~ForcedPath() { forceRnnoisePath(saved); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

struct Reference {
    std::vector<float> input = readFloats(fs::path(CORVANE_RNNOISE_REFERENCE_DIR) / "input.raw");
    std::vector<float> output = readFloats(fs::path(CORVANE_RNNOISE_REFERENCE_DIR) / "debian.out");
    std::vector<float> voice = readFloats(fs::path(CORVANE_RNNOISE_REFERENCE_DIR) / "debian.vad");
};

const Reference& reference()
{
    static const Reference loaded;
    return loaded;
}

class RnnoisePathAgainstDebian : public testing::TestWithParam<RnnoisePath> {};

TEST_P(RnnoisePathAgainstDebian, OnAMinuteOfNoisySpeech)
{
    const RnnoisePath path = GetParam();
    if (static_cast<int>(path) > static_cast<int>(bestRnnoisePath())) {
        GTEST_SKIP() << "this processor has no " << rnnoisePathName(path);
    }
    const Reference& debian = reference();
    ASSERT_EQ(debian.input.size(), kFrames * kFrame) << "the reference should be a minute of 480-sample frames";
    ASSERT_EQ(debian.output.size(), debian.input.size());
    ASSERT_EQ(debian.voice.size(), kFrames);
    // Not silence: Debian's RNNoise kept the speech and heard a voice.
    ASSERT_GT(*std::max_element(debian.output.begin(), debian.output.end()), 0.05f);
    ASSERT_GT(*std::max_element(debian.voice.begin(), debian.voice.end()), 0.9f);

    const ForcedPath forced(path);
    const uint64_t statesBefore = rnnoiseStatesCreated(path);
    const Denoised run = denoise(debian.input);
    ASSERT_EQ(rnnoiseStatesCreated(path), statesBefore + 1) << "RNNoise was never told the path";
    ASSERT_EQ(run.voice.size(), kFrames);

    float largest = 0.0f;
    float largestVoice = 0.0f;
    size_t worstFrame = 0;
    size_t framesThatDiffer = 0;
    size_t firstThatDiffers = kFrames;
    for (size_t f = 0; f < kFrames; ++f) {
        const size_t start = f * kFrame;
        float frameLargest = 0.0f;
        for (size_t i = start; i < start + kFrame; ++i) {
            frameLargest = std::max(frameLargest, std::fabs(run.output[i] - debian.output[i]));
        }
        if (frameLargest > largest) worstFrame = f;
        largest = std::max(largest, frameLargest);
        largestVoice = std::max(largestVoice, std::fabs(run.voice[f] - debian.voice[f]));
        const bool same = std::memcmp(&run.output[start], &debian.output[start], kFrame * sizeof(float)) == 0 &&
                          std::memcmp(&run.voice[f], &debian.voice[f], sizeof(float)) == 0;
        if (!same && framesThatDiffer++ == 0) firstThatDiffers = f;
    }
    const double largestDb = 20.0 * std::log10(std::max(double(largest), 1e-30));
    std::printf("%s: %zu of %zu frames differ from Debian's; largest difference %.1f dBFS (frame %zu), voice %.6f\n",
                rnnoisePathName(path), framesThatDiffer, kFrames, largestDb, worstFrame,
                static_cast<double>(largestVoice));
    EXPECT_LE(largest, kLargestDifference) << "frame " << worstFrame << ", " << largestDb << " dBFS";
    EXPECT_LE(largestVoice, kLargestVoiceDifference);
    EXPECT_EQ(framesThatDiffer, 0u) << "the first at frame " << firstThatDiffers;
}

std::string testName(const testing::TestParamInfo<RnnoisePath>& info)
{
    constexpr const char* kNames[] = {"Generic", "Sse41", "Avx2"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, RnnoisePathAgainstDebian, testing::ValuesIn(kRnnoisePaths), testName);

TEST(RnnoisePath, NamesAsTheEnvironmentGivesThem)
{
    struct Case {
        const char* text;
        std::optional<RnnoisePath> path;
    };
    const Case cases[] = {
        {"generic", RnnoisePath::generic}, {"sse4.1", RnnoisePath::sse41}, {"avx2", RnnoisePath::avx2},
        {"AVX2", RnnoisePath::avx2},       {"SSE4.1", RnnoisePath::sse41}, {"", std::nullopt},
        {"avx", std::nullopt},             {"avx2 ", std::nullopt},        {"sse41", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseRnnoisePath(c.text), c.path);
    }
}

}  // namespace
