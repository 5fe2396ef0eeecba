// Measures recording a session on the audio test bed
// (CORVANE_TESTBED=pipewire scripts/testbed.sh run build/bench/corvane_record_probe MODE ...):
//   hour SECONDS  three mics on one three-channel sink hearing three talkers taking turns every 2 s
//            (the record test's room: mic 2 delayed 10 ms, mic 3 boosted 5 dB, noise removal on every
//            mic), the talkers streamed through pacat from a pipe, never a file. Mixing and recording
//            start together; after SECONDS the recording stops, and session.json's command line renders
//            the tracks again in this process, compared block by block with the recorded mix as the
//            render hands its blocks over (nothing holds a whole file). Prints the frames, the losses
//            per mic session.json tells, the files' sizes and the disk rate, every track's length
//            against the mix's and soxi's durations, the largest difference, its energy below the
//            mix's and where it starts, the render's wall time, and the process's memory: resident
//            before the recording, at most while recording, and its peak (VmHWM) at the end. Progress
//            every minute while recording. CORVANE_TEST_SPEECH names the speech (the build's own by
//            default); the session goes in a temporary folder removed at the end (CORVANE_PROBE_KEEP=1
//            keeps it).
//   cost SECONDS MICS  what recording adds to a live mix's CPU: the process's CPU time over wall time
//            mixing MICS mics with noise removal on (the bed's three, more hearing its feeds past 3)
//            for SECONDS, then SECONDS more of the same mix while it records, with the lost and
//            dropped frames of each half, the share of the thread the recording starts (its writer)
//            on its own CPU clock, and the resident memory in each half. The kernel's writeback of
//            the files beyond the process's own calls isn't counted.
#include "audio_engine.h"
#include "audio_files.h"
#include "engine_texts.h"
#include "offline_render.h"
#include "render_options.h"
#include "session_recorder.h"
#include "testbed.h"
#include "wav_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRate = 48000;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// This process's threads.
std::vector<long> threadIds()
{
    std::vector<long> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') ids.push_back(std::atol(entry->d_name));
        }
        closedir(tasks);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A thread of this process's CPU seconds so far, on its scheduler clock (as precise as the
// process's; /proc's user and system ticks are too coarse for a thread this idle); 0 once it has gone.
double threadCpuSeconds(long id)
{
    // Linux's thread CPU clock id (MAKE_THREAD_CPUCLOCK(tid, CPUCLOCK_SCHED)), as pthread_getcpuclockid makes it.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(id) << 3) | 6u);
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it isn't there.
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

const char* endName(RecordingEnd end)
{
    switch (end) {
    case RecordingEnd::none: return "none";
    case RecordingEnd::asked: return "asked";
    case RecordingEnd::mixStopped: return "mixStopped";
    case RecordingEnd::diskFull: return "diskFull";
    case RecordingEnd::diskTooSlow: return "diskTooSlow";
    case RecordingEnd::writeFailed: return "writeFailed";
    }
    return "?";
}

struct Losses {
    unsigned long long lost = 0, dropped = 0, underruns = 0;
};

Losses totals(const std::vector<MicDiagnostics>& mics)
{
    Losses t;
    for (const MicDiagnostics& d : mics) t.lost += d.lostFrames, t.dropped += d.droppedFrames, t.underruns += d.underruns;
    return t;
}

std::string perMic(const std::vector<MicDiagnostics>& mics)
{
    std::string text;
    for (size_t i = 0; i < mics.size(); ++i) {
        text += (i == 0 ? "" : "; ") + std::string("mic ") + std::to_string(i + 1) + " lost " +
                std::to_string(mics[i].lostFrames) + " dropped " + std::to_string(mics[i].droppedFrames) +
                " underruns " + std::to_string(mics[i].underruns);
    }
    return text;
}

MixRequest requestFor(AudioEngine& engine, const std::vector<std::string>& mics)
{
    MixRequest request;
    for (const std::string& name : mics) request.mics.push_back({testbed::indexOf(engine.captureDevices(), name), {}});
    request.outputIndex = testbed::indexOf(engine.outputDevices(), "CABLE Input");
    request.sound.noiseRemoval = true;
    request.sound.mixNoiseRemoval = false;  // each mic's pass only, as the record test and live_probe's cpu mix
    return request;
}

bool validRequest(const MixRequest& request)
{
    if (request.outputIndex < 0) return false;
    return std::all_of(request.mics.begin(), request.mics.end(), [](const MixMic& m) { return m.deviceIndex >= 0; });
}

// Ends a recording that was asked to stop and waits for its writer; the status at the end.
RecordingStatus stopRecordingAndWait(AudioEngine& engine, double limitSeconds)
{
    engine.stopRecording();
    const auto start = Clock::now();
    while (engine.recordingStatus().recording && secondsSince(start) < limitSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return engine.recordingStatus();
}

// [SECTION] The talkers, streamed

// Three talkers taking turns every 2 s, talker m loud on channel m and faint on the others (the
// record test's pattern, going on for as long as it runs), written to pacat's standard input in
// 100 ms blocks: the pipe and pacat pace it, and no feed file is written.
class Talkers {
public:
    ~Talkers() { stop(); }

    bool start(std::vector<float> voice, const std::string& sink)
    {
        speech = std::move(voice);
        const std::string command = testbed::inRealTime("pacat --playback --raw --format=float32le --rate=48000 --channels=3 "
                                                        "--channel-map=aux0,aux1,aux2 --latency-msec=10 --device=" + sink);
        pipe = popen(command.c_str(), "w");
        if (pipe == nullptr) return false;
        fcntl(fileno(pipe), F_SETPIPE_SZ, 1 << 20);  // ~1.8 s of slack for this thread
        running = true;
        thread = std::thread([this] { feed(); });
        return true;
    }
    void stop()
    {
        if (!thread.joinable()) return;
        running = false;
        thread.join();
        pclose(pipe);
        pipe = nullptr;
    }
    double seconds() const { return static_cast<double>(written.load()) / kRate; }
    bool failed() const { return broken.load(); }

private:
    void feed()
    {
        constexpr size_t kBlock = kRate / 10;
        std::vector<float> block(3 * kBlock);
        uint64_t n = 0;
        while (running.load()) {
            for (size_t i = 0; i < kBlock; ++i, ++n) {
                const uint64_t turn = (n / (2 * kRate)) % 3;
                const float voice = speech[(n + turn * 17000) % speech.size()];
                for (size_t m = 0; m < 3; ++m) block[3 * i + m] = (m == turn ? 1.0f : 0.1f) * voice;
            }
            if (std::fwrite(block.data(), sizeof(float), block.size(), pipe) != block.size() || std::fflush(pipe) != 0) {
                broken = true;
                return;
            }
            written += kBlock;
        }
    }

    std::vector<float> speech;
    std::FILE* pipe = nullptr;
    std::thread thread;
    std::atomic<bool> running{false}, broken{false};
    std::atomic<uint64_t> written{0};
};

// [SECTION] hour

// The record test's room: one three-channel null sink, a mic on each of its channels.
struct Room {
    std::vector<int> modules;
    testbed::Process awake;
    bool ok = true;

    Room()
    {
        add(testbed::loadModule("module-null-sink sink_name=record_feed channels=3 channel_map=aux0,aux1,aux2 "
                                "rate=48000 format=float32le sink_properties=device.description=Record-Feed"));
        for (int m = 0; m < 3; ++m) {
            add(testbed::loadMic("record_mic" + std::to_string(m + 1), "record_feed", "aux" + std::to_string(m),
                                 "Record-Mic-" + std::to_string(m + 1)));
        }
        awake = testbed::keepSinkAwake("record_feed");
    }
    ~Room()
    {
        awake.stop();
        for (auto it = modules.rbegin(); it != modules.rend(); ++it) testbed::unloadModule(*it);
    }
    void add(int module)
    {
        ok = ok && module >= 0;
        if (module >= 0) modules.push_back(module);
    }
};

// Frames a file decodes to, read through it block by block; -1 when it can't be read.
long long framesIn(const fs::path& path, std::string& error)
{
    TrackReader reader;
    if (!reader.open({path.string(), {}}, error)) return -1;
    std::vector<float> block(65536);
    long long frames = 0;
    for (;;) {
        uint32_t got = 0;
        if (!reader.read(block.data(), static_cast<uint32_t>(block.size()), got, error)) return -1;
        frames += got;
        if (got < block.size()) return frames;
    }
}

// soxi's figure (-D seconds, -s samples) for a file, and whether it read the file at all.
std::string soxi(const char* option, const fs::path& path, bool& ok)
{
    int code = 0;
    std::string out = testbed::run(std::string("soxi ") + option + " '" + path.string() + "' 2>&1", &code);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    ok = ok && code == 0;
    return out;
}

// The recorded mix against a render of session.json's command line, block by block.
struct Comparison {
    uint64_t compared = 0, rendered = 0, differing = 0;
    float largest = 0.0f;
    uint64_t largestAt = 0;
    long long firstAt = -1, lastAt = -1;
    float firstRecorded = 0.0f, firstRendered = 0.0f;
    double differenceEnergy = 0.0, mixEnergy = 0.0;
    bool mixLonger = false;  // the recorded mix has frames past the render's end
};

bool renderAndCompare(const fs::path& folder, const nlohmann::json& session, Comparison& c, double& wallSeconds,
                      RenderSummary& summary)
{
    std::vector<std::string> args = session["renderArguments"].get<std::vector<std::string>>();
    std::printf("render: %s\n", session["render"].get<std::string>().c_str());
    args.erase(args.begin());
    RenderOptions options;
    std::string error;
    if (!parseRenderOptions(args, options, error)) {
        std::printf("render: the command line doesn't parse: %s\n", error.c_str());
        return false;
    }
    std::vector<TrackSource> tracks;
    for (const std::string& input : options.inputs) tracks.push_back({(folder / input).string(), {}});
    TrackReader recorded;
    if (!recorded.open({(folder / kMixFileName).string(), {}}, error)) {
        std::printf("render: the recorded mix can't be read: %s\n", error.c_str());
        return false;
    }
    std::vector<float> block;
    bool recordedEnded = false;
    RenderCallbacks callbacks;
    callbacks.onMix = [&](const float* again, uint32_t frames, std::string& failure) {
        c.rendered += frames;
        if (recordedEnded) return true;
        if (block.size() < frames) block.resize(frames);
        uint32_t got = 0;
        if (!recorded.read(block.data(), frames, got, failure)) return false;
        recordedEnded = got < frames;
        for (uint32_t i = 0; i < got; ++i) {
            const float difference = again[i] - block[i];
            const uint64_t at = c.compared + i;
            if (difference != 0.0f) {
                ++c.differing;
                if (c.firstAt < 0) c.firstAt = static_cast<long long>(at), c.firstRecorded = block[i], c.firstRendered = again[i];
                c.lastAt = static_cast<long long>(at);
            }
            if (std::fabs(difference) > c.largest) c.largest = std::fabs(difference), c.largestAt = at;
            c.differenceEnergy += double(difference) * double(difference);
            c.mixEnergy += double(block[i]) * double(block[i]);
        }
        c.compared += got;
        return true;
    };
    double nextProgress = 600.0;
    const auto started = Clock::now();
    callbacks.onProgress = [&](double seconds) {
        if (seconds < nextProgress) return;
        std::printf("render: %.0f s of mix rendered after %.1f s\n", seconds, secondsSince(started));
        std::fflush(stdout);
        nextProgress += 600.0;
    };
    const bool ok = renderMix(tracks, options.settings, callbacks, summary, error);
    wallSeconds = secondsSince(started);
    if (!ok) std::printf("render: failed: %s\n", error.c_str());
    if (!recordedEnded) {
        uint32_t got = 0;
        recorded.read(block.data(), 1, got, error);
        c.mixLonger = got > 0;
    }
    return ok;
}

int hour(double seconds)
{
    const char* speechPath = std::getenv("CORVANE_TEST_SPEECH");
    const std::string speechFile = speechPath != nullptr ? speechPath : CORVANE_TEST_SPEECH;
    std::vector<float> speech = test_support::readWav(speechFile);
    if (speech.empty()) {
        std::fprintf(stderr, "no speech in %s\n", speechFile.c_str());
        return 1;
    }
    std::system("df -h /tmp | tail -1");
    test_support::TempFolder temp;
    const bool keep = std::getenv("CORVANE_PROBE_KEEP") != nullptr;
    Room room;
    if (!room.ok) {
        std::fprintf(stderr, "the room's modules didn't load\n");
        return 1;
    }
    AudioEngine::Ptr engine = AudioEngine::create();
    if (!engine->refreshDevices()) {
        std::fprintf(stderr, "%s\n", engineFaultText(engine->lastFault()).c_str());
        return 1;
    }
    MixRequest request = requestFor(*engine, {"Record-Mic-1", "Record-Mic-2", "Record-Mic-3"});
    if (!validRequest(request)) {
        std::fprintf(stderr, "the room's mics or the cable aren't offered\n");
        return 1;
    }
    request.mics[1].options.alignMs = 10.0f;
    request.mics[2].options.boostDb = 5;

    Talkers talkers;
    if (!talkers.start(speech, "record_feed")) {
        std::fprintf(stderr, "pacat didn't start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rssBefore = statusKb("VmRSS"), hwmBefore = statusKb("VmHWM");
    const fs::path parent = temp.path() / "Music";
    if (!engine->startMixingAndRecording(request, parent)) {
        std::fprintf(stderr, "the mix and recording didn't start: %s\n", engineFaultText(engine->lastFault()).c_str());
        return 1;
    }
    std::printf("hour: %s, %s on %s; recording %.0f s into %s\n", testbed::serverKind().c_str(),
                engine->backendName().c_str(), "CABLE Input", seconds, engine->recordingStatus().folder.string().c_str());
    std::fflush(stdout);
    const auto start = Clock::now();
    long rssMostWhileRecording = 0, rssAfterAMinute = -1;
    double nextMinute = 60.0;
    bool endedEarly = false;
    while (secondsSince(start) < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(1000, std::max<long>(1, long(1000 * (seconds - secondsSince(start)))))));
        rssMostWhileRecording = std::max(rssMostWhileRecording, statusKb("VmRSS"));
        const RecordingStatus status = engine->recordingStatus();
        if (!status.recording) {
            std::printf("hour: the recording ended by itself after %.1f s: %s\n", secondsSince(start), endName(status.end));
            endedEarly = true;
            break;
        }
        if (secondsSince(start) >= nextMinute) {
            if (rssAfterAMinute < 0) rssAfterAMinute = statusKb("VmRSS");
            const auto mics = engine->micDiagnostics();
            std::printf("  %5.0f s: recording %s, %.2f s recorded, talkers fed %.1f s%s, RSS %.1f MiB; %s\n",
                        secondsSince(start), status.recording ? "yes" : "no", status.seconds, talkers.seconds(),
                        talkers.failed() ? " (pacat stopped)" : "", mib(statusKb("VmRSS")), perMic(mics).c_str());
            std::fflush(stdout);
            nextMinute += 60.0;
        }
    }
    const double wallRecorded = secondsSince(start);
    const auto micsAtEnd = engine->micDiagnostics();
    const RecordingStatus status = endedEarly ? engine->recordingStatus() : stopRecordingAndWait(*engine, 60.0);
    const double stopSeconds = secondsSince(start) - wallRecorded;
    const bool stillMixing = engine->isMixing();
    engine->stopMixing();
    talkers.stop();
    const long rssAfter = statusKb("VmRSS");
    std::printf("hour: stopped after %.1f s of wall time; the writer finished %.2f s later: recording %s, end %s, "
                "%.3f s recorded, still mixing %s; the talkers fed %.1f s%s\n",
                wallRecorded, stopSeconds, status.recording ? "yes" : "no", endName(status.end), status.seconds,
                stillMixing ? "yes" : "no", talkers.seconds(), talkers.failed() ? " (pacat stopped early)" : "");
    std::printf("engine's figures at the stop: %s\n", perMic(micsAtEnd).c_str());
    if (status.recording) {
        std::printf("hour: the writer didn't finish\n");
        return 1;
    }
    const fs::path folder = status.folder;

    // session.json
    nlohmann::json session;
    try {
        std::ifstream in(folder / kSessionFileName);
        session = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        std::printf("session.json doesn't parse: %s\n", e.what());
        return 1;
    }
    const uint64_t frames = session["frames"].get<uint64_t>();
    std::printf("session.json: complete %s, frames %llu (%.3f s), backend %s\n", session["complete"].get<bool>() ? "true" : "false",
                static_cast<unsigned long long>(frames), double(frames) / kRate, session["backend"].get<std::string>().c_str());
    uint64_t lostInAll = 0;
    for (const auto& mic : session["mics"]) {
        const uint64_t lost = mic["lostFrames"].get<uint64_t>(), dropped = mic["droppedFrames"].get<uint64_t>(),
                       recorderDropped = mic["recorderDroppedFrames"].get<uint64_t>();
        lostInAll += lost + dropped + recorderDropped;
        std::printf("  mic %d %s: lostFrames %llu, droppedFrames %llu, recorderDroppedFrames %llu, alignMs %g, boostDb %d\n",
                    mic["number"].get<int>(), mic["name"].get<std::string>().c_str(), static_cast<unsigned long long>(lost),
                    static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(recorderDropped),
                    double(mic["alignMs"].get<float>()), mic["boostDb"].get<int>());
    }
    std::printf("  losses listed %zu, not listed %llu%s\n", session["losses"].size(),
                static_cast<unsigned long long>(session["lossesNotListed"].get<uint64_t>()),
                session.contains("endedEarlyAtSeconds") ? ", ended early" : "");
    for (const auto& loss : session["losses"]) {
        std::printf("    mic %d lost %llu frames at %.3f s (frame %.0f)\n", loss["mic"].get<int>(),
                    static_cast<unsigned long long>(loss["frames"].get<uint64_t>()), loss["atSeconds"].get<double>(),
                    loss["atSeconds"].get<double>() * kRate);
    }

    // The files: sizes, lengths, soxi.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    uintmax_t bytes = 0;
    bool lengthsAgree = true, soxiReads = true;
    std::string error;
    const long long mixFrames = framesIn(folder / kMixFileName, error);
    for (const fs::path& file : files) {
        const uintmax_t size = fs::file_size(file);
        bytes += size;
        if (file.extension() != ".wav") {
            std::printf("file %s: %ju bytes\n", file.filename().string().c_str(), size);
            continue;
        }
        const long long decoded = framesIn(file, error);
        bool read = true;
        const std::string duration = soxi("-D", file, read), samples = soxi("-s", file, read);
        soxiReads = soxiReads && read;
        lengthsAgree = lengthsAgree && decoded == mixFrames && decoded == static_cast<long long>(frames);
        std::printf("file %s: %ju bytes, %lld frames decoded (%s the mix's), soxi %s: %s s, %s samples\n",
                    file.filename().string().c_str(), size, decoded, decoded == mixFrames ? "=" : "!=",
                    read ? "reads it" : "FAILS", duration.c_str(), samples.c_str());
    }
    const double recordedSeconds = double(frames) / kRate;
    std::printf("files: %ju bytes in all, %.0f bytes per second of recording (%.3f MB/s); every track as long as the "
                "mix and session.json's frames: %s; soxi reads every file: %s\n",
                bytes, double(bytes) / recordedSeconds, double(bytes) / recordedSeconds / 1e6, lengthsAgree ? "yes" : "NO",
                soxiReads ? "yes" : "NO");
    const long hwmBeforeRender = statusKb("VmHWM");

    // The render, compared as it goes.
    Comparison c;
    double renderWall = 0.0;
    RenderSummary summary;
    const bool rendered = renderAndCompare(folder, session, c, renderWall, summary);
    const double belowDb = c.differenceEnergy > 0.0 ? 10.0 * std::log10(c.differenceEnergy / std::max(c.mixEnergy, 1e-30)) : -300.0;
    std::printf("render: %s in %.1f s of wall time (%.1f times real time), %llu frames rendered, %llu compared with "
                "the recorded mix's %lld%s\n",
                rendered ? "done" : "FAILED", renderWall, recordedSeconds / std::max(renderWall, 1e-9),
                static_cast<unsigned long long>(c.rendered), static_cast<unsigned long long>(c.compared), mixFrames,
                c.mixLonger ? " (the recorded mix is LONGER than the render)" : "");
    std::printf("difference: largest %.9g at frame %llu, energy %.1f dB of the mix's, %llu frames differ",
                double(c.largest), static_cast<unsigned long long>(c.largestAt), belowDb,
                static_cast<unsigned long long>(c.differing));
    if (c.firstAt >= 0) {
        std::printf("; the first at frame %lld (%.3f s: recorded %.9g, rendered %.9g), the last at frame %lld (%.3f s)\n",
                    c.firstAt, double(c.firstAt) / kRate, double(c.firstRecorded), double(c.firstRendered), c.lastAt,
                    double(c.lastAt) / kRate);
    } else {
        std::printf("; none: bit-exact\n");
    }
    std::printf("memory: RSS %.1f MiB before recording (VmHWM %.1f), %.1f MiB after a minute of it, at most %.1f MiB "
                "while recording (%+.1f MiB), %.1f MiB after; VmHWM %.1f MiB before the render, %.1f MiB at the end\n",
                mib(rssBefore), mib(hwmBefore), mib(rssAfterAMinute), mib(rssMostWhileRecording),
                mib(rssMostWhileRecording - rssBefore), mib(rssAfter), mib(hwmBeforeRender), mib(statusKb("VmHWM")));
    if (keep) {
        const fs::path kept = fs::temp_directory_path() / folder.filename();
        fs::rename(folder, kept);
        std::printf("kept in %s\n", kept.string().c_str());
    }
    const bool exact = c.firstAt < 0 && !c.mixLonger && c.compared == frames;
    return rendered && lengthsAgree && soxiReads && exact && lostInAll == 0 && !endedEarly ? 0 : 1;
}

// [SECTION] cost

// The mics a CPU figure is taken with (testbed::micsHearingTheFeeds), listed by the engine.
std::vector<std::string> costMics(AudioEngine& engine, int count, std::vector<int>& modules)
{
    std::vector<std::string> names = testbed::micsHearingTheFeeds(count, modules);
    if (count > 3) engine.refreshDevices();
    return names;
}

int cost(int seconds, int micCount)
{
    test_support::TempFolder temp;
    AudioEngine::Ptr engine = AudioEngine::create();
    std::vector<int> modules;
    const auto unload = [&] {
        for (auto it = modules.rbegin(); it != modules.rend(); ++it) testbed::unloadModule(*it);
    };
    const MixRequest request = requestFor(*engine, costMics(*engine, micCount, modules));
    if (!validRequest(request) || !engine->startMixing(request)) {
        std::fprintf(stderr, "the mix didn't start: %s\n", engineFaultText(engine->lastFault()).c_str());
        unload();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // primed and settled
    struct Half {
        double cpuPercent = 0.0;
        double newThreads = 0.0;  // % of one core: the threads started by the recording
        Losses losses;
    };
    std::vector<long> mixThreads;
    const auto over = [&] {
        const Losses before = totals(engine->micDiagnostics());
        const double cpu = processCpuSeconds();
        std::vector<std::pair<long, double>> newThreads;
        for (long id : threadIds()) {
            if (!std::binary_search(mixThreads.begin(), mixThreads.end(), id)) newThreads.push_back({id, threadCpuSeconds(id)});
        }
        const auto wallStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        Half half;
        const double wall = secondsSince(wallStart);
        half.cpuPercent = 100.0 * (processCpuSeconds() - cpu) / wall;
        for (const auto& [id, at] : newThreads) half.newThreads += 100.0 * (threadCpuSeconds(id) - at) / wall;
        const Losses after = totals(engine->micDiagnostics());
        half.losses = {after.lost - before.lost, after.dropped - before.dropped, after.underruns - before.underruns};
        return half;
    };
    mixThreads = threadIds();
    const Half alone = over();
    const long rssAlone = statusKb("VmRSS");
    mixThreads = threadIds();
    if (const RecordingStartFault fault = engine->startRecording(temp.path()); fault != RecordingStartFault::none) {
        std::fprintf(stderr, "the recording didn't start (%d)\n", static_cast<int>(fault));
        engine->stopMixing();
        unload();
        return 1;
    }
    const size_t recordingThreads = threadIds().size() - mixThreads.size();
    const Half recording = over();
    const long rssRecording = statusKb("VmRSS");
    const RecordingStatus status = stopRecordingAndWait(*engine, 30.0);
    engine->stopMixing();
    uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(status.folder)) bytes += entry.file_size();
    unload();
    const double added = recording.cpuPercent - alone.cpuPercent;
    std::printf("cost, %d mics with noise removal on %s (%s bed), %d s each: mixing alone %.2f %% of one core, "
                "mixing and recording %.2f %%: recording adds %+.2f %% of one core, %+.1f %% of the mix's own\n",
                micCount, engine->backendName().c_str(), testbed::serverKind().c_str(), seconds, alone.cpuPercent,
                recording.cpuPercent, added, 100.0 * added / alone.cpuPercent);
    std::printf("  mixing alone: lost %llu, dropped %llu, underruns %llu; recording: lost %llu, dropped %llu, "
                "underruns %llu; the recording ended %s with %.2f s, %ju bytes in %d files\n",
                alone.losses.lost, alone.losses.dropped, alone.losses.underruns, recording.losses.lost,
                recording.losses.dropped, recording.losses.underruns, endName(status.end), status.seconds, bytes,
                micCount + 2);
    std::printf("  the recording's %zu thread(s) of its own (the writer): %.2f %% of one core\n", recordingThreads,
                recording.newThreads);
    std::printf("  RSS %.1f MiB mixing alone, %.1f MiB while recording (%+.1f MiB)\n", mib(rssAlone), mib(rssRecording),
                mib(rssRecording - rssAlone));
    return 0;
}

}  // namespace

static constexpr char kUsage[] = "usage: corvane_record_probe hour SECONDS | cost SECONDS MICS\n";

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    if (!testbed::available()) {
        std::fprintf(stderr, "needs the test bed (CORVANE_TESTBED=pipewire scripts/testbed.sh run)\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);  // pacat gone: the talkers' write fails rather than the probe
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (std::strcmp(argv[1], "hour") == 0) return hour(std::max(1.0, std::atof(argv[2])));
    if (std::strcmp(argv[1], "cost") == 0 && argc == 4) return cost(std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])));
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}
