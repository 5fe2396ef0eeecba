// A recorded session's files where things go wrong, on Linux: a header that turns RF64 past 4 GiB,
// a disk that fills (a small tmpfs), and a process killed while it records. Each file must still
// read in corvane-render's decoder and in sox.
#include "graph_cycle.h"
#include "growing_wav.h"
#include "live_mix_setup.h"
#include "offline_render.h"
#include "session_recorder.h"
#include "test_files.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 48000;

// Frames the decoder reads from the file.
uint64_t framesRead(const fs::path& path)
{
    TrackReader reader;
    std::string error;
    if (!reader.open({path.string(), {}}, error)) return 0;
    std::vector<float> block(48000);
    uint64_t total = 0;
    uint32_t got = 0;
    while (reader.read(block.data(), 48000, got, error) && got > 0) total += got;
    return total;
}

// What sox says of the file's length in samples, or -1 where it can't read it; with no warning.
long long soxSamples(const fs::path& path)
{
    const std::string command = "sox --i -s '" + path.string() + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    if (!got || status != 0) return -1;
    char* end = nullptr;
    const long long samples = std::strtoll(line, &end, 10);
    return end != line && (*end == '\n' || *end == '\0') ? samples : -1;
}

// Samples sox reads from the file's first tenth of a second, or -1 where it can't read it or warns.
long long soxReadsFirstTenth(const fs::path& path)
{
    const std::string command = "sox -V2 '" + path.string() + "' -n trim 0 0.1 stat 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    long long samples = -1;
    bool warned = false;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        warned = warned || std::strstr(line, "WARN") != nullptr || std::strstr(line, "FAIL") != nullptr;
        if (std::strncmp(line, "Samples read:", 13) == 0) samples = std::strtoll(line + 13, nullptr, 10);
    }
    return pclose(pipe) == 0 && !warned ? samples : -1;
}

// Three mics of noise in a graph's cycles of 1024.
struct NoiseMix {
    LiveMix mix;
    std::vector<std::vector<float>> inputs = {noise(1024, 0.1f, 1), noise(1024, 0.1f, 2), noise(1024, 0.1f, 3)};
    std::vector<float> out = std::vector<float>(1024);
    uint64_t position = 0;

    NoiseMix()
    {
        MixRequest request;
        for (int32_t i = 0; i < 3; ++i) request.mics.push_back({i, {}});
        request.outputIndex = 0;
        request.sound.mixNoiseRemoval = false;
        EXPECT_EQ(prepareLiveMix(mix, request, kGraphRingFrames), PrepareFailure::none);
        prepareGraphCycle(mix);
    }
    ~NoiseMix() { releaseLiveMix(mix); }

    void cycle()
    {
        const float* pointers[] = {inputs[0].data(), inputs[1].data(), inputs[2].data()};
        runGraphCycle(mix, pointers, out.data(), {position, 1024, 1, 0});
        position += 1024;
    }

    static SessionInfo info()
    {
        SessionInfo session;
        for (int i = 0; i < 3; ++i) session.mics.push_back({"Mic " + std::to_string(i + 1), "id", 0, 0.0f});
        return session;
    }
};

std::vector<fs::path> sessionFiles(const fs::path& folder)
{
    std::vector<fs::path> files{folder / kMixFileName};
    for (size_t m = 0; m < 3; ++m) files.push_back(folder / trackFileName(m, NoiseMix::info().mics[m].name));
    return files;
}

// The header's two forms: a WAV while it fits, RF64 past 4 GiB (a sparse file here), both read by
// the decoder, the WAV by sox without a warning.
TEST(SessionFiles, HeadersReadAsWavAndPastFourGibibytesAsRf64)
{
    test_support::TempFolder folder;
    const struct {
        const char* name;
        uint64_t frames;
        const char* tag;
    } cases[] = {{"a minute", 60ull * kRate, "RIFF"}, {"6 h 13 min", (1ull << 30) + 48000, "RF64"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.path() / (std::string(c.name) + ".wav");
        unsigned char header[kWavHeaderBytes];
        writeWavHeader(header, c.frames);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4), c.tag);
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(header), sizeof header);
        }
        fs::resize_file(path, kWavHeaderBytes + c.frames * sizeof(float));
        // sox reads RF64 too, but scans the whole file first (half a minute for this one).
        if (c.frames * sizeof(float) < 0xFFFFFFFFu) {
            EXPECT_EQ(soxReadsFirstTenth(path), 4800);
        }
        TrackReader reader;
        std::string error;
        ASSERT_TRUE(reader.open({path.string(), {}}, error)) << error;
        std::vector<float> block(4800);
        uint32_t got = 0;
        ASSERT_TRUE(reader.read(block.data(), 4800, got, error)) << error;
        EXPECT_EQ(got, 4800u);
    }
}

// A small tmpfs that fills: the recording ends with the disk full, every file reads up to where
// it stopped, and the mix went on all along.
TEST(SessionFiles, ADiskThatFillsEndsTheRecordingAndLeavesItReadable)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    test_support::TempFolder folder;
    const fs::path disk = folder.path() / "disk";
    fs::create_directory(disk);
    // 1 MiB: a little over a second of four float streams.
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs here";
    NoiseMix live;
    SessionRecorder recorder;
    ASSERT_EQ(recorder.start(live.mix, NoiseMix::info(), disk), RecordingStartFault::none);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint64_t cycles = 0;
    // At about real time, so the writer keeps up until the disk has no room.
    while (recorder.status().recording && std::chrono::steady_clock::now() < limit) {
        live.cycle();
        ++cycles;
        std::this_thread::sleep_for(std::chrono::microseconds(5000));
    }
    const RecordingStatus status = recorder.status();
    EXPECT_FALSE(status.recording);
    EXPECT_EQ(status.end, RecordingEnd::diskFull);
    EXPECT_GT(status.seconds, 0.5);
    for (const fs::path& file : sessionFiles(status.folder)) {
        SCOPED_TRACE(file.filename().string());
        const uint64_t frames = framesRead(file);
        EXPECT_GT(frames, kRate / 2);
        EXPECT_EQ(soxSamples(file), static_cast<long long>(frames));
    }
    for (int i = 0; i < 10; ++i) live.cycle();
    EXPECT_GT(live.mix.meters.level.load(), 0.0f);
    recorder.mixStopped(live.mix);
    umount2(disk.c_str(), MNT_DETACH);
}

// A process killed while it records leaves files both readers read to within a second or so of
// its end: the headers are rewritten every second.
TEST(SessionFiles, AKillWhileRecordingLeavesFilesThatRead)
{
    test_support::TempFolder folder;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NoiseMix live;
        SessionRecorder recorder;
        if (recorder.start(live.mix, NoiseMix::info(), folder.path()) != RecordingStartFault::none) _exit(3);
        for (;;) {
            live.cycle();
            std::this_thread::sleep_for(std::chrono::microseconds(21333));  // 1024 frames' time
        }
    }
    // Until the mix's header tells more than 2 s, or 20 s at most.
    fs::path mix;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        for (const auto& entry : fs::directory_iterator(folder.path())) mix = entry.path() / kMixFileName;
        if (!mix.empty() && fs::exists(mix) && soxSamples(mix) > 2 * kRate) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_FALSE(mix.empty());
    for (const fs::path& file : sessionFiles(mix.parent_path())) {
        SCOPED_TRACE(file.filename().string());
        const uint64_t frames = framesRead(file);
        EXPECT_GT(frames, 2u * kRate);
        EXPECT_EQ(soxSamples(file), static_cast<long long>(frames));
    }
    EXPECT_TRUE(fs::exists(mix.parent_path() / kSessionFileName));
}

}  // namespace
