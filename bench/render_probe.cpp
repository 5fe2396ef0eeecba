// Measures corvane-render as a user runs it, on 16-bit WAV tracks it writes to a scratch folder:
//   speed   rendered audio seconds per CPU second, and per mic, for 1, 4 and 8 mics with noise
//           removal on and off (2-minute tracks);
//   memory  peak resident memory of a 3-mic render of 1 minute against 1 hour.
// Usage: corvane_render_probe CORVANE_RENDER [SCRATCH_DIR]
#include "audio_files.h"
#include "synthetic_track.h"
#include "test_files.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
    bool ok = false;
    double cpuSeconds = 0.0;
    double peakMb = 0.0;
};

// The child's own CPU time and peak memory, from wait4.
Run runTool(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);  // or the child's copy of the buffer is printed again
    const pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Run run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

// Streams a synthetic round-table track into a 16-bit WAV, a second at a time.
std::string writeTrack(const fs::path& dir, const std::string& tag, size_t mic, size_t mics, uint64_t frames)
{
    const std::string path = (dir / (tag + "-mic" + std::to_string(mic + 1) + ".wav")).string();
    if (fs::exists(path)) return path;
    TrackReader reader;
    std::string error;
    reader.open(syntheticTrack(path, frames, [=](uint64_t n) { return roundTableSample(n, mic, mics); }), error);
    MixWriter writer;
    writer.open(path, true);
    std::vector<float> second(48000);
    for (uint32_t got = 48000; got == second.size();) {
        reader.read(second.data(), static_cast<uint32_t>(second.size()), got, error);
        writer.write(second.data(), got);
    }
    writer.finish();
    return path;
}

std::vector<std::string> renderCommand(const std::string& tool, const std::vector<std::string>& tracks,
                                       const fs::path& dir, bool noiseRemoval)
{
    // The mix's own pass stays off: it costs the same for one mic as for eight, and would blur the
    // per-mic figure.
    std::vector<std::string> command{tool, "--no-mix-noise-removal"};
    if (!noiseRemoval) command.push_back("--no-noise-removal");
    command.insert(command.end(), tracks.begin(), tracks.end());
    command.push_back("-o");
    command.push_back((dir / "mix.wav").string());
    return command;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane_render_probe CORVANE_RENDER [SCRATCH_DIR]\n");
        return 2;
    }
    const std::string tool = argv[1];
    std::optional<test_support::TempFolder> scratch;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : scratch.emplace().path();
    fs::create_directories(dir);

    constexpr double kSpeedSeconds = 120.0;
    std::printf("speed: %.0f s tracks, audio seconds per CPU second (whole mix / per mic)\n", kSpeedSeconds);
    for (size_t mics : {1, 4, 8}) {
        std::vector<std::string> tracks;
        for (size_t i = 0; i < mics; ++i) tracks.push_back(writeTrack(dir, "speed" + std::to_string(mics), i, mics, 120 * 48000));
        for (bool noiseRemoval : {true, false}) {
            const Run run = runTool(renderCommand(tool, tracks, dir, noiseRemoval));
            if (!run.ok) return 1;
            const double factor = kSpeedSeconds / run.cpuSeconds;
            std::printf("  %zu mic%s, noise removal %-3s: %7.0f x  / %7.0f x per mic\n", mics, mics == 1 ? " " : "s",
                        noiseRemoval ? "on" : "off", factor, factor * static_cast<double>(mics));
        }
    }

    std::printf("memory: 3 mics, noise removal on, peak resident\n");
    for (const auto& [tag, seconds] : {std::pair<const char*, uint64_t>{"minute", 60}, {"hour", 3600}}) {
        std::vector<std::string> tracks;
        for (size_t i = 0; i < 3; ++i) tracks.push_back(writeTrack(dir, tag, i, 3, seconds * 48000));
        const Run run = runTool(renderCommand(tool, tracks, dir, true));
        if (!run.ok) return 1;
        std::printf("  1 %-6s: %6.1f MB (CPU %.0f s)\n", tag, run.peakMb, run.cpuSeconds);
    }
    fs::remove_all(dir);
    return 0;
}
