// corvane-render as a user runs it: arguments, files, exit codes and what it prints.
#include "corvane_version.h"
#include "synthetic_track.h"
#include "test_files.h"
#include "wav_bytes.h"
#include "wav_files.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct RenderRun {
    int exitCode = -1;  // -1 when a signal ended it
    bool hung = false;  // still running at the limit, then killed
    std::string out;
};

// AddressSanitizer reserves terabytes of address space, so a limit on it can't stand for a full memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// Every run here takes seconds at most, sanitizers included; one still running at this limit hangs.
constexpr int kHangLimitMs = 120'000;

// The render is under way once a file it writes in `folder` (the mix or the report, whether or not
// it has a name yet) has grown past 1 MB.
bool writesPastOneMb(pid_t child, const fs::path& folder)
{
    const std::string process = "/proc/" + std::to_string(child);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(process + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error || target.parent_path() != folder) continue;
        std::istringstream info(test_support::readFile(process + "/fdinfo/" + entry.path().filename().string()));
        std::string field;
        unsigned long flags = 0;
        while (info >> field && field != "flags:") {}
        info >> std::oct >> flags;
        struct stat file {};
        if ((flags & O_ACCMODE) != O_RDONLY && ::stat(entry.path().c_str(), &file) == 0 && file.st_size > 1'000'000) {
            return true;
        }
    }
    return false;
}

// Runs corvane-render with its output in `log`, within `limitKb` of address space when given; with a
// signal, sends it once the render is under way.
RenderRun runRender(const std::string& arguments, const fs::path& log, int signal, const fs::path& watch, int limitKb)
{
    RenderRun run;
    const pid_t child = fork();
    if (child == 0) {
        const std::string limit = limitKb > 0 ? "ulimit -v " + std::to_string(limitKb) + "; " : "";
        const std::string command =
            limit + "exec " + std::string(CORVANE_RENDER) + " " + arguments + " > '" + log.string() + "' 2>&1";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    bool signalled = signal == 0;
    for (int ms = 0; ms < kHangLimitMs && !ended; ++ms) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended && !signalled && writesPastOneMb(child, watch)) {
            kill(child, signal);
            signalled = true;
        }
        if (!ended) usleep(1000);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        run.hung = true;
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* in = std::fopen(log.c_str(), "r")) {
        std::array<char, 4096> chunk{};
        size_t got = 0;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) run.out.append(chunk.data(), got);
        std::fclose(in);
    }
    return run;
}

// Whether files in `folder` can be made without a name (O_TMPFILE): only then can a killed render
// leave nothing at all behind.
bool unnamedFilesIn(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

class RenderCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir);
        // Broadband bursts heard by two mics, the second 24 samples later.
        std::mt19937 random(5);
        std::normal_distribution<float> gauss(0.0f, 0.1f);
        std::vector<float> source(8 * 48000 + 24);
        for (size_t i = 0; i < source.size(); ++i) source[i] = (i / 9600) % 3 == 2 ? 0.0f : gauss(random);
        std::vector<float> first(source.begin() + 24, source.end());
        std::vector<float> second(source.begin(), source.end() - 24);
        ASSERT_TRUE(test_support::writeWav(path("mic1.wav"), first));
        ASSERT_TRUE(test_support::writeWav(path("mic2.wav"), second, {.pcm16 = true}));
        std::ofstream(path("notes.txt")) << "Not a recording: plain text has no byte an audio decoder syncs on.\n";
    }
    RenderRun render(const std::string& arguments, int signal = 0, int limitKb = 0)
    {
        return runRender(arguments, log, signal, dir, limitKb);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string mics() const { return path("mic1.wav") + " " + path("mic2.wav"); }

    // Nothing but the inputs and what the run was meant to write.
    size_t fileCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

    test_support::TempFolder scratch;
    fs::path dir = scratch / "run";  // the run's folder, which fileCount counts
    fs::path log = scratch / "run.log";
};

// Every way a run can end early leaves the folder as it found it.
TEST_F(RenderCli, FailuresAndStopsExitWithTheirCodeAndLeaveNothingBehind)
{
    // A header that claims 2 Hz: 48 000 frames would be 6.7 hours at 48 kHz.
    std::ofstream twoHz(path("rate2.wav"), std::ios::binary);
    const auto header = floatWavHeader(2, 48000);
    twoHz.write(reinterpret_cast<const char*>(header.data()), header.size());
    twoHz.write(std::vector<char>(48000 * 4).data(), 48000 * 4);
    twoHz.close();
    // Two minutes: long enough to be stopped part way.
    std::vector<float> talk(120 * 48000);
    for (size_t n = 0; n < talk.size(); ++n) talk[n] = roundTableSample(n, 0, 1);
    ASSERT_TRUE(test_support::writeWav(path("long.wav"), talk, {.pcm16 = true}));
    const size_t files = fileCount();
    const std::string mix = " -o " + path("mix.wav");
    // Two mics render within 20 MB of address space; Auto-Align's 6 s recordings of 64 need 74 MB more.
    std::string sixtyFourMics;
    for (int i = 0; i < 32; ++i) sixtyFourMics += mics() + " ";

    const struct {
        const char* name;
        std::string arguments;
        int signal;
        int exitCode;
        const char* says;
        int limitKb = 0;
    } cases[] = {
        {"no arguments", "", 0, 2, "Name at least one microphone track."},
        {"no output", mics(), 0, 2, "Name the mix to write with -o MIX.wav."},
        {"unknown option", "--loud " + mics() + mix, 0, 2, "Unknown option --loud."},
        {"boost not in the set", "--boost 0,7 " + mics() + mix, 0, 2, "Boost must be one of 0/5/10/15/20/25/30 dB."},
        {"too many boosts", "--boost 0,5,10 " + mics() + mix, 0, 2, "at most one value per"},
        {"garbled list", "--align 1,x " + mics() + mix, 0, 2, "--align takes numbers"},
        {"negative delay", "--align -5 " + mics() + mix, 0, 2, "--align takes delays from 0 to 30 ms, not \"-5\"."},
        {"delay over 30 ms", "--align 0,31 " + mics() + mix, 0, 2, "--align takes delays from 0 to 30 ms"},
        {"absurd delay", "--align 1e30 " + mics() + mix, 0, 2, "--align takes delays from 0 to 30 ms"},
        {"bad target", "--target -15 " + mics() + mix, 0, 2, "The loudness target must be one of -14/-16/-18/-20 dBFS."},
        {"missing value", mics() + " -o", 0, 2, "-o needs a value."},
        {"report is the mix", "--report " + path("mix.wav") + " " + mics() + mix, 0, 2,
         "The report and the mix can't be the same file"},
        {"mix over a track", mics() + " -o " + path("mic2.wav"), 0, 2, "The mix can't be written over the track"},
        {"report over a track", "--report " + (dir / "." / "mic1.wav").string() + " " + mics() + mix, 0, 2,
         "The report can't be written over the track"},
        {"missing file", path("nothing.wav") + mix, 0, 2, "Can't read"},
        {"not audio", path("notes.txt") + mix, 0, 2, "Can't read"},
        {"2 Hz header", path("rate2.wav") + mix, 0, 2, "its header gives a sample rate of 2 Hz"},
        {"interrupted", "--report " + path("report.csv") + " " + path("long.wav") + mix, SIGINT, 130,
         "Stopped before the end; nothing was written."},
        {"terminated", "--report " + path("report.csv") + " " + path("long.wav") + mix, SIGTERM, 143,
         "Stopped before the end; nothing was written."},
        {"killed", "--report " + path("report.csv") + " " + path("long.wav") + mix, SIGKILL, -1, ""},
        {"out of memory", "--auto-align " + sixtyFourMics + mix, 0, 2, "corvane-render: Out of memory.", 50000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limitKb > 0 && !kAddressSpaceLimitWorks) continue;
        if (c.signal == SIGKILL && !unnamedFilesIn(dir)) continue;  // its named temporaries stay
        const RenderRun run = render(c.arguments, c.signal, c.limitKb);
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(fileCount(), files);
    }
    const RenderRun help = render("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("corvane-render " CORVANE_VERSION "\nUsage: corvane-render", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("memory stays flat"), std::string::npos);
    const RenderRun version = render("--version " + mics());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("corvane-render " CORVANE_VERSION "\nNoise removal: RNNoise 0.2, ", 0), 0u)
        << version.out;
    EXPECT_EQ(fileCount(), files);
}

TEST_F(RenderCli, AnUnwritableOutputFailsCleanly)
{
    // The inputs are good and the folder doesn't exist, so the output path alone has to cause the
    // failure.
    const RenderRun run = render(mics() + " -o " + path("no/such/folder/mix.wav"));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.out.find("isn't writable"), std::string::npos) << run.out;
}

// Only regular files are read as tracks and replaced as the mix or the report: opening a named pipe
// waits for a writer for good, and renaming over a device node replaces the node. A track whose
// header no decoder gets audio out of is refused too, not mixed as silence.
TEST_F(RenderCli, RefusesTracksAndOutputsThatArentFilesItCanUse)
{
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    fs::create_directory(path("folder"));
    fs::create_symlink("/dev/null", path("device link"));
    // A device node of our own where the system lets us make one (root): a renderer that renamed
    // over it would replace no node the system needs.
    const bool haveDeviceNode = mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::string mp3Extension("\x01\x00\x02\x00\x00\x00\x20\x01\x01\x00\x71\x05", 12);
    const test_support::WavFields mp3InWav{.formatTag = 0x55, .blockAlign = 1, .extension = mp3Extension};
    test_support::writeFile(path("mp3.wav"), test_support::wavBytes(mp3InWav, std::string(48000, 'M')));
    const size_t files = fileCount();
    const std::string mix = " -o " + path("mix.wav");
    const auto cantWrite = [](const std::string& target, const char* reason) {
        return "Can't write " + target + ": " + reason + ".";
    };
    const auto cantRead = [](const std::string& track, const char* reason) {
        return "Can't read " + track + ": " + reason + ".";
    };

    const struct {
        const char* name;
        std::string arguments;
        std::string says;
        bool runs = true;
    } cases[] = {
        {"a named pipe as a track", path("pipe") + mix, cantRead(path("pipe"), "it's a named pipe, not a file")},
        {"a device as a track", "/dev/null" + mix, cantRead("/dev/null", "it's a device, not a file")},
        {"a folder as a track", path("folder") + mix, cantRead(path("folder"), "it's a folder")},
        {"MP3 inside WAV", path("mp3.wav") + mix, "Can't read " + path("mp3.wav") + ": its header promises "},
        {"the mix onto a named pipe", mics() + " -o " + path("pipe"),
         cantWrite(path("pipe"), "it's a named pipe, not a file")},
        {"the report onto a named pipe", "--report " + path("pipe") + " " + mics() + mix,
         cantWrite(path("pipe"), "it's a named pipe, not a file")},
        {"the mix onto a folder", mics() + " -o " + path("folder"), cantWrite(path("folder"), "it's a folder")},
        {"the mix through a link to a device", mics() + " -o '" + path("device link") + "'",
         cantWrite(path("device link"), "it's a device, not a file")},
        {"the mix onto a device node", mics() + " -o " + path("null"),
         cantWrite(path("null"), "it's a device, not a file"), haveDeviceNode},
        // Only where /dev can't be written, so that no mistake could replace the system's own node.
        {"the mix onto /dev/null", mics() + " -o /dev/null", cantWrite("/dev/null", "it's a device, not a file"),
         access("/dev", W_OK) != 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.runs) continue;
        const RenderRun run = render(c.arguments);
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(fileCount(), files) << "no mix, no report, no temporary file";
        EXPECT_TRUE(fs::is_fifo(path("pipe")));
        EXPECT_TRUE(fs::is_directory(path("folder")));
        EXPECT_TRUE(fs::is_symlink(path("device link")));
        EXPECT_TRUE(!haveDeviceNode || fs::is_character_file(path("null")));
    }
}

TEST_F(RenderCli, AutoAlignMeasuresThenRendersWithItsDelays)
{
    const RenderRun run = render("--auto-align --no-noise-removal --report " + path("report.json") + " " + mics() +
                              " -o " + path("mix.wav"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Aligned: mic 1 +0.50 ms mic 2 +0.00 ms (peak "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("delay 0.50 ms"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("underruns 0 (0.00 s silent)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" LUFS, leveller gain "), std::string::npos) << run.out;
    EXPECT_EQ(fileCount(), 5u);

    std::vector<float> mix;
    std::string error;
    ASSERT_TRUE(test_support::readWav(path("mix.wav"), mix, error)) << error;
    std::ifstream in(path("report.json"));
    const nlohmann::json report = nlohmann::json::parse(in);
    ASSERT_TRUE(report.is_array());
    EXPECT_EQ(report.size() * 480, mix.size());
    EXPECT_EQ(report[0]["mics"].size(), 2u);
    EXPECT_TRUE(report.back().contains("leveller_gain_db"));
    EXPECT_TRUE(report.back()["mix_loudness_lufs"].is_number());
    EXPECT_TRUE(report.front()["mix_loudness_lufs"].is_null()) << "no loudness in the first 10 ms";
    EXPECT_EQ(report.back()["mics"][1]["underruns"], 0);
}

TEST_F(RenderCli, WritesSixteenBitAndACsvReport)
{
    const RenderRun run = render("--pcm16 --boost 5,0 --drift 100 --report " + path("report.csv") + " " + mics() +
                              " -o " + path("mix.wav"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::ifstream wav(path("mix.wav"), std::ios::binary);
    // 36 bytes are just enough to reach the bits-per-sample field at offset 34.
    std::array<char, 36> header{};
    wav.read(header.data(), header.size());
    EXPECT_EQ(std::string(header.data(), 4), "RIFF");
    // The low byte of a little-endian field, enough for 16; floatWavHeader puts 32 in the same
    // place.
    EXPECT_EQ(header[34], 16);  // bits per sample

    std::ifstream csv(path("report.csv"));
    std::string line;
    std::getline(csv, line);
    // Pins the order of all of mic 1's columns and that mic 2's follow them.
    EXPECT_EQ(line.rfind("block,mic1_share,mic1_gain,mic1_balance_db,mic1_voice,mic1_buffer_ms,mic1_drift_ppm,mic1_lost,"
                         "mic1_dropped,mic1_underruns,mic1_underrun_silence,mic2_share", 0), 0u);
    EXPECT_NE(line.find(",leveller_gain_db,mix_loudness_lufs,mix_level,mix_peak"), std::string::npos);
    size_t rows = 0;
    while (std::getline(csv, line)) ++rows;
    // The heading was read above, so these are blocks only. The inputs' 8 s are 384000 / 480 = 800
    // blocks, and the report has to go on past them.
    EXPECT_GT(rows, 800u);
}

}  // namespace
