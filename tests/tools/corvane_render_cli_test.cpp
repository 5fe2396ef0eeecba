// corvane-render as a user runs it: arguments, files, exit codes and what it prints.
#include "audio_files.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct RenderRun {
    int exitCode = -1;
    std::string out;
};

RenderRun runRender(const std::string& arguments)
{
    RenderRun run;
    FILE* pipe = popen((std::string(CORVANE_RENDER) + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> chunk{};
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.out.append(chunk.data(), got);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class RenderCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("corvane-render-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Broadband bursts heard by two mics, the second 24 samples later.
        std::mt19937 random(5);
        std::normal_distribution<float> gauss(0.0f, 0.1f);
        std::vector<float> source(8 * 48000 + 24);
        for (size_t i = 0; i < source.size(); ++i) source[i] = (i / 9600) % 3 == 2 ? 0.0f : gauss(random);
        std::vector<float> first(source.begin() + 24, source.end());
        std::vector<float> second(source.begin(), source.end() - 24);
        ASSERT_TRUE(writeWavFile(path("mic1.wav"), first, false));
        ASSERT_TRUE(writeWavFile(path("mic2.wav"), second, true));
        std::ofstream(path("notes.txt")) << "Not a recording: plain text has no byte an audio decoder syncs on.\n";
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string mics() const { return path("mic1.wav") + " " + path("mic2.wav"); }

    // Nothing but the inputs and what the run was meant to write.
    size_t fileCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

    fs::path dir;
};

TEST_F(RenderCli, BadArgumentsAndUnreadableFilesExitWithTwoAndWriteNothing)
{
    const struct {
        const char* name;
        std::string arguments;
        const char* says;
    } cases[] = {
        {"no arguments", "", "Name at least one microphone track."},
        {"no output", mics(), "Name the mix to write with -o MIX.wav."},
        {"unknown option", "--loud " + mics() + " -o " + path("mix.wav"), "Unknown option --loud."},
        {"boost not in the set", "--boost 0,7 " + mics() + " -o " + path("mix.wav"),
         "Boost must be one of 0/5/10/15/20/25/30 dB."},
        {"too many boosts", "--boost 0,5,10 " + mics() + " -o " + path("mix.wav"), "at most one value per"},
        {"garbled list", "--align 1,x " + mics() + " -o " + path("mix.wav"), "--align takes numbers"},
        {"bad target", "--target -15 " + mics() + " -o " + path("mix.wav"),
         "The loudness target must be one of -14/-16/-18/-20 dBFS."},
        {"missing value", mics() + " -o", "-o needs a value."},
        {"missing file", path("nothing.wav") + " -o " + path("mix.wav"), "Can't read"},
        {"not audio", path("notes.txt") + " -o " + path("mix.wav"), "Can't read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderRun run = runRender(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(fileCount(), 3u);
    }
    const RenderRun help = runRender("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: corvane-render"), std::string::npos);
}

TEST_F(RenderCli, AnUnwritableOutputFailsCleanly)
{
    const RenderRun run = runRender(mics() + " -o " + path("no/such/folder/mix.wav"));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.out.find("isn't writable"), std::string::npos) << run.out;
}

TEST_F(RenderCli, AutoAlignMeasuresThenRendersWithItsDelays)
{
    const RenderRun run = runRender("--auto-align --no-noise-removal --report " + path("report.json") + " " + mics() +
                              " -o " + path("mix.wav"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Aligned: mic 1 +0.50 ms mic 2 +0.00 ms (peak "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("delay 0.50 ms"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Mix: loudness "), std::string::npos) << run.out;
    EXPECT_EQ(fileCount(), 5u);

    std::vector<float> mix;
    std::string error;
    ASSERT_TRUE(readAudioFile(path("mix.wav"), mix, error)) << error;
    std::ifstream in(path("report.json"));
    const nlohmann::json report = nlohmann::json::parse(in);
    ASSERT_TRUE(report.is_array());
    EXPECT_EQ(report.size() * 480, mix.size());
    EXPECT_EQ(report[0]["mics"].size(), 2u);
    EXPECT_TRUE(report.back().contains("leveller_gain_db"));
}

TEST_F(RenderCli, WritesSixteenBitAndACsvReport)
{
    const RenderRun run = runRender("--pcm16 --boost 5,0 --drift 100 --report " + path("report.csv") + " " + mics() +
                              " -o " + path("mix.wav"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::ifstream wav(path("mix.wav"), std::ios::binary);
    std::array<char, 36> header{};
    wav.read(header.data(), header.size());
    EXPECT_EQ(std::string(header.data(), 4), "RIFF");
    EXPECT_EQ(header[34], 16);  // bits per sample

    std::ifstream csv(path("report.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line.rfind("block,mic1_share,mic1_gain,mic1_balance_db,mic1_voice,mic1_buffer_ms,mic1_drift_ppm,mic1_lost,"
                         "mic1_dropped,mic2_share", 0), 0u);
    EXPECT_NE(line.find(",leveller_gain_db,mix_level,mix_peak"), std::string::npos);
    size_t rows = 0;
    while (std::getline(csv, line)) ++rows;
    EXPECT_GT(rows, 800u);
}

}  // namespace
