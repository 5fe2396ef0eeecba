// Measures a live mix on the audio test bed (scripts/testbed.sh run build/bench/corvane_live_probe):
//   latency  bursts played at once into the cable and into Test Mic 1's feed arrive in "CABLE Output"
//            twice: directly, and through the mix; the gap is the mix's latency from mic to cable.
//   cpu      CPU time over wall time for a mix of 3 mics (or MICS) with noise removal on: the mix's
//            own process and the sound server's beyond the bed without the mix, and the lost and
//            dropped frames meanwhile. CORVANE_AUDIO picks the back end to compare.
//   graph-latency  on a PipeWire bed: Test Mic 1's port and the cable's monitor recorded by one node
//            in the same graph cycles while bursts play into the mic: the latency to the frame of a
//            direct link (the floor), the native mix and the mix through the pulse service, each
//            with noise removal off and on.
//   all      latency, then cpu, after the server's name: one run gives one server's figures.
//   busy     a 3-mic mix with noise removal, as the program runs it, first on an idle machine and
//            then with two spinning threads per core: the lost and dropped frames in each half.
//   loss     how soon a mix notices a mic's module unloaded, the cable's unloaded and the server
//            killed, and whether the server said so (a "stopped" notification) or the watchdog did.
//   stalls   three mics lined up on one noise (the stall test's room), 10 s calm and then a stall
//            of the server every 15 s for a minute, 40 and 100 ms in turn: the cable's delay step
//            and its time to come back after each, the exact silences in the cable, and the drift
//            figures' spread while calm and over the whole run.
#include "audio_engine.h"
#include "device_callbacks.h"
#include "engine_texts.h"
#include "graph_recorder.h"
#include "stall_room.h"
#include "testbed.h"
#include "wav_files.h"

#include <miniaudio.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Recorder {
    ma_device device{};
    std::vector<float> samples;  // reserved up front; the callback only appends within capacity
};

void onRecord(ma_device* device, void*, const void* input, ma_uint32 frames)
{
    auto* recorder = static_cast<Recorder*>(device->pUserData);
    const auto* in = static_cast<const float*>(input);
    const size_t room = recorder->samples.capacity() - recorder->samples.size();
    recorder->samples.insert(recorder->samples.end(), in, in + std::min<size_t>(frames, room));
}

bool openRecorder(AudioEngine& engine, const std::string& name, Recorder& recorder, size_t frames)
{
    const ma_device_info* record = nullptr;
    ma_device_info* playback = nullptr;
    ma_device_info* capture = nullptr;
    ma_uint32 playbackCount = 0, captureCount = 0;
    ma_context_get_devices(&engine.context, &playback, &playbackCount, &capture, &captureCount);
    for (ma_uint32 i = 0; i < captureCount; ++i) {
        if (name == capture[i].name) record = &capture[i];
    }
    if (record == nullptr) return false;
    recorder.samples.reserve(frames);
    const ma_device_config config = mixDeviceConfig(ma_device_type_capture, &record->id, onRecord, nullptr, &recorder);
    return ma_device_init(&engine.context, &config, &recorder.device) == MA_SUCCESS;
}

MixRequest requestFor(AudioEngine& engine, const std::vector<std::string>& mics, bool noiseRemoval)
{
    MixRequest request;
    for (const std::string& name : mics) {
        for (size_t i = 0; i < engine.captureDevices().size(); ++i) {
            if (engine.captureDevices()[i].name == name) request.mics.push_back({static_cast<int32_t>(i), {}});
        }
    }
    request.outputIndex = 0;
    request.sound.noiseRemoval = noiseRemoval;
    request.sound.mixNoiseRemoval = false;  // each mic's pass only, as the figures compare
    return request;
}

// Voice-like bursts (a 150 Hz sawtooth) `burstMs` long, one every half second, as 48 kHz mono float
// WAV. The mix needs 20 ms for its noise removal to let one through; a bare pass-through is quicker
// than that, and its copy would run into the direct one, so it gets 4 ms.
std::string writeBursts(size_t burstMs)
{
    const std::string wav = "/tmp/corvane-probe-bursts-" + std::to_string(burstMs) + ".wav";
    const size_t length = burstMs * 48;
    std::vector<float> samples(6 * 48000, 0.0f);
    for (size_t start = 24000; start + length < samples.size(); start += 24000) {
        for (size_t i = 0; i < length; ++i) samples[start + i] = 0.3f * (2.0f * std::fmod(float(i) * 150.0f / 48000.0f, 1.0f) - 1.0f);
    }
    test_support::writeWav(wav, samples);
    return wav;
}

// Onsets: the first millisecond whose energy rises above the floor after at least `quietMs` below it.
std::vector<size_t> onsetsMs(const std::vector<float>& x, size_t quietMs)
{
    std::vector<size_t> onsets;
    size_t quiet = quietMs;
    for (size_t ms = 0; ms + 1 < x.size() / 48; ++ms) {
        double energy = 0.0;
        for (size_t i = 0; i < 48; ++i) energy += double(x[ms * 48 + i]) * double(x[ms * 48 + i]);
        if (energy > 48 * 1e-6) {
            if (quiet >= quietMs) onsets.push_back(ms);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

// The floor to compare with: a bare pass-through from Test Mic 1 to "CABLE Input" with the same
// device settings, reading whatever has arrived.
struct PassThrough {
    ma_device capture{}, playback{};
    ma_pcm_rb ring{};
};

void onPassCapture(ma_device* device, void*, const void* input, ma_uint32 frames)
{
    auto* pass = static_cast<PassThrough*>(device->pUserData);
    ma_uint32 room = frames;
    void* region = nullptr;
    if (ma_pcm_rb_acquire_write(&pass->ring, &room, &region) == MA_SUCCESS) {
        std::memcpy(region, input, room * sizeof(float));
        ma_pcm_rb_commit_write(&pass->ring, room);
    }
}

void onPassPlayback(ma_device* device, void* output, const void*, ma_uint32 frames)
{
    auto* pass = static_cast<PassThrough*>(device->pUserData);
    ma_uint32 got = std::min(frames, ma_pcm_rb_available_read(&pass->ring));
    void* region = nullptr;
    if (got > 0 && ma_pcm_rb_acquire_read(&pass->ring, &got, &region) == MA_SUCCESS) {
        std::memcpy(output, region, got * sizeof(float));
        ma_pcm_rb_commit_read(&pass->ring, got);
    }
}

bool startPassThrough(AudioEngine& engine, PassThrough& pass)
{
    const auto& mic = engine.catalogue.rawCaptureDevices[static_cast<size_t>(requestFor(engine, {"Test Mic 1"}, false).mics[0].deviceIndex)];
    const auto& cable = engine.catalogue.rawOutputDevices[0];
    ma_pcm_rb_init(ma_format_f32, 1, 7680, nullptr, nullptr, &pass.ring);
    const ma_device_config c = mixDeviceConfig(ma_device_type_capture, &mic.id, onPassCapture, nullptr, &pass);
    const ma_device_config p = mixDeviceConfig(ma_device_type_playback, &cable.id, onPassPlayback, nullptr, &pass);
    return ma_device_init(&engine.context, &c, &pass.capture) == MA_SUCCESS &&
           ma_device_init(&engine.context, &p, &pass.playback) == MA_SUCCESS &&
           ma_device_start(&pass.capture) == MA_SUCCESS && ma_device_start(&pass.playback) == MA_SUCCESS;
}

void stopPassThrough(PassThrough& pass)
{
    ma_device_stop(&pass.playback);
    ma_device_stop(&pass.capture);
    ma_device_uninit(&pass.playback);
    ma_device_uninit(&pass.capture);
    ma_pcm_rb_uninit(&pass.ring);
}

// Every burst goes, through one combine sink, both straight into the cable and into Test Mic 1's
// feed. "CABLE Output" then carries each burst twice, once directly and once through the mix: one
// recording, one time base, and the gap between the two copies is the mic-to-cable latency.
enum class Path { bare, mixOff, mixOn };

int measureLatency(AudioEngine& engine, Path path, const std::string& bursts)
{
    const bool bare = path == Path::bare;
    const char* name = path == Path::bare ? "bare pass-through" : path == Path::mixOff ? "mix, noise removal off" : "mix, noise removal on";
    PassThrough pass;
    if (path == Path::bare ? !startPassThrough(engine, pass)
                           : !engine.startMixing(requestFor(engine, {"Test Mic 1"}, path == Path::mixOn))) {
        std::fprintf(stderr, "%s\n", engineFaultText(engine.lastFault()).c_str());
        return 1;
    }
    Recorder cable;
    if (!openRecorder(engine, "CABLE Output", cable, 10 * 48000)) {
        std::fprintf(stderr, "couldn't open the recorder\n");
        return 1;
    }
    ma_device_start(&cable.device);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::system(("paplay --latency-msec=10 --device=corvane_probe " + bursts).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ma_device_stop(&cable.device);
    ma_device_uninit(&cable.device);
    if (path == Path::bare) stopPassThrough(pass);
    engine.stopMixing();

    const std::vector<size_t> onsets = onsetsMs(cable.samples, bare ? 2 : 10);
    std::vector<double> gaps;
    for (size_t i = 0; i + 1 < onsets.size(); i += 2) gaps.push_back(double(onsets[i + 1] - onsets[i]));
    if (gaps.empty()) {
        std::printf("latency, %s: no bursts heard\n", name);
        return 1;
    }
    std::sort(gaps.begin(), gaps.end());
    std::printf("latency, %s: median %.0f ms (min %.0f, max %.0f, %zu bursts)\n", name, gaps[gaps.size() / 2],
                gaps.front(), gaps.back(), gaps.size());
    return 0;
}

// [SECTION] Latency on a graph, exactly

// Where `delayed` holds `source`'s burst starting near `at` best: the lag (0 to maxLag frames) of
// the strongest normalised correlation over the burst's frames; -1 when nothing matches.
long bestLag(const std::vector<float>& source, const std::vector<float>& delayed, size_t at, size_t length, long maxLag)
{
    long best = -1;
    double bestScore = 0.5;
    double sourceEnergy = 0.0;
    for (size_t i = 0; i < length && at + i < source.size(); ++i) sourceEnergy += double(source[at + i]) * double(source[at + i]);
    for (long lag = 0; lag <= maxLag; ++lag) {
        double product = 0.0, energy = 0.0;
        for (size_t i = 0; i < length; ++i) {
            const size_t j = at + i + static_cast<size_t>(lag);
            if (j >= delayed.size() || at + i >= source.size()) break;
            product += double(source[at + i]) * double(delayed[j]);
            energy += double(delayed[j]) * double(delayed[j]);
        }
        const double score = energy > 0.0 ? product / std::sqrt(sourceEnergy * energy) : 0.0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Test Mic 1's port and the cable's monitor recorded by one node of the graph in the same cycles,
// bursts played into the mic's feed: each burst's lag between the two tracks is the path's latency,
// to the frame. `path` starts what joins them (a direct link, or a mix) and returns its stop.
int measureGraphLatency(const char* name, const std::function<std::function<void()>()>& path, const std::string& bursts)
{
    const std::function<void()> stopPath = path();
    if (!stopPath) {
        std::printf("latency, %s: the path didn't start\n", name);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testbed::GraphRecorder recorder;
    const std::string failed = recorder.start({.ports = {{"corvane_mic1", "capture_MONO"}, {"corvane_cable", "monitor_MONO"}},
                                               .capacityFrames = 10 * 48000});
    if (!failed.empty()) {
        stopPath();
        std::printf("latency, %s: no recorder (%s)\n", name, failed.c_str());
        return 1;
    }
    std::system(("paplay --latency-msec=10 --device=corvane_feed1 " + bursts).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.stop();
    stopPath();

    const std::vector<float>& mic = recorder.track(0);
    const std::vector<float>& cable = recorder.track(1);
    std::vector<double> lagsMs;
    for (const size_t onset : onsetsMs(mic, 10)) {
        const long lag = bestLag(mic, cable, onset * 48, 20 * 48, 200 * 48);
        if (lag >= 0) lagsMs.push_back(static_cast<double>(lag) / 48.0);
    }
    if (lagsMs.empty()) {
        std::printf("latency, %s: no bursts heard\n", name);
        return 1;
    }
    std::sort(lagsMs.begin(), lagsMs.end());
    std::printf("latency, %s: median %.2f ms (min %.2f, max %.2f, %zu bursts), %zu jumps of the graph\n", name,
                lagsMs[lagsMs.size() / 2], lagsMs.front(), lagsMs.back(), lagsMs.size(),
                testbed::positionJumps(recorder.cycles()).size());
    return 0;
}

// Side by side on one PipeWire bed: the floor (a direct link), the native mix and the mix through the
// pulse service, each with noise removal off and on.
int measureGraphLatencies(int rounds)
{
    const std::string bursts = writeBursts(20);
    const auto link = [] {
        if (std::system("pw-link corvane_mic1:capture_MONO corvane_cable:playback_MONO") != 0) return std::function<void()>{};
        return std::function<void()>{[] { std::system("pw-link -d corvane_mic1:capture_MONO corvane_cable:playback_MONO"); }};
    };
    const auto mix = [](const char* backend, bool noiseRemoval) {
        return [backend, noiseRemoval] {
            setenv("CORVANE_AUDIO", backend, 1);
            std::shared_ptr<AudioEngine> engine(AudioEngine::create().release(), AudioEngine::Destroyer{});
            unsetenv("CORVANE_AUDIO");
            if (!engine->startMixing(requestFor(*engine, {"Test Mic 1"}, noiseRemoval))) return std::function<void()>{};
            return std::function<void()>{[engine] { engine->stopMixing(); }};
        };
    };
    int result = 0;
    for (int round = 0; round < std::max(1, rounds); ++round) {
        result |= measureGraphLatency("a direct link", link, bursts);
        result |= measureGraphLatency("native mix, noise removal off", mix("pipewire", false), bursts);
        result |= measureGraphLatency("native mix, noise removal on", mix("pipewire", true), bursts);
        result |= measureGraphLatency("mix through the pulse service, noise removal off", mix("pulseaudio", false), bursts);
        result |= measureGraphLatency("mix through the pulse service, noise removal on", mix("pulseaudio", true), bursts);
    }
    return result;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int measureLatencies(AudioEngine& engine, int rounds)
{
    std::system("pactl load-module module-combine-sink sink_name=corvane_probe "
                "slaves=corvane_feed1,corvane_cable > /dev/null");
    const std::string shortBursts = writeBursts(4), voiceBursts = writeBursts(20);
    int result = 0;
    for (int round = 0; round < std::max(1, rounds); ++round) {
        for (Path path : {Path::bare, Path::mixOff, Path::mixOn})
            result |= measureLatency(engine, path, path == Path::bare ? shortBursts : voiceBursts);
    }
    std::system("pactl unload-module module-combine-sink");
    return result;
}

// CPU seconds the test bed's sound server has used so far: every process of it (PipeWire's daemon,
// WirePlumber and the pulse service, or PulseAudio), from /proc.
double serverCpuSeconds()
{
    const char* dir = std::getenv("CORVANE_TESTBED_DIR");
    if (dir == nullptr) return 0.0;
    std::vector<long> pids;
    for (const char* file : {"/daemons.pid", "/server.pid"}) {
        std::FILE* list = std::fopen((std::string(dir) + file).c_str(), "r");
        if (list == nullptr) continue;
        for (long pid = 0; std::fscanf(list, "%ld", &pid) == 1;) {
            if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        }
        std::fclose(list);
    }
    double ticks = 0.0;
    for (long pid : pids) {
        std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (stat == nullptr) continue;
        char text[1024] = {};
        const size_t length = std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        // Fields 14 and 15 (user and system time) count from the one after the command's ")".
        const char* after = std::strrchr(text, ')');
        if (after == nullptr || length == 0) continue;
        unsigned long user = 0, system = 0;
        if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) == 2)
            ticks += static_cast<double>(user + system);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The mics a CPU figure is taken with (testbed::micsHearingTheFeeds), listed by the engine.
std::vector<std::string> cpuMics(AudioEngine& engine, int count, std::vector<int>& modules)
{
    std::vector<std::string> names = testbed::micsHearingTheFeeds(count, modules);
    if (count > 3) engine.refreshDevices();
    return names;
}

// A live mix's cost to the machine: its own process and what the sound server spends beyond the same
// bed without the mix, measured for as long just before.
int measureCpu(AudioEngine& engine, int seconds, int micCount = 3)
{
    std::vector<int> modules;
    const std::vector<std::string> mics = cpuMics(engine, micCount, modules);
    const auto over = [&](auto&& during) {
        const double server = serverCpuSeconds(), own = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        during();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        return std::pair{100.0 * (processCpuSeconds() - own) / wall, 100.0 * (serverCpuSeconds() - server) / wall};
    };
    const auto [idleOwn, idleServer] = over([&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
    if (!engine.startMixing(requestFor(engine, mics, true))) {
        std::fprintf(stderr, "%s\n", engineFaultText(engine.lastFault()).c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto [own, server] = over([&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
    const auto diagnostics = engine.micDiagnostics();
    engine.stopMixing();
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) testbed::unloadModule(*it);
    std::printf("cpu, %zu mics with noise removal on %s: the mix's process %.1f %% of one core, the server %.1f %% "
                "beyond its %.1f %% without the mix: %.1f %% in all, over %d s\n",
                mics.size(), engine.backendName().c_str(), own - idleOwn, server - idleServer, idleServer,
                own - idleOwn + server - idleServer, seconds);
    for (size_t i = 0; i < diagnostics.size(); ++i) {
        std::printf("  mic %zu: lost %llu, dropped %llu, underruns %llu\n", i + 1,
                    static_cast<unsigned long long>(diagnostics[i].lostFrames),
                    static_cast<unsigned long long>(diagnostics[i].droppedFrames),
                    static_cast<unsigned long long>(diagnostics[i].underruns));
    }
    return 0;
}

// Prints every mic's buffering figures four times a second.
int watch(AudioEngine& engine, int seconds, const std::vector<std::string>& mics)
{
    if (!engine.startMixing(requestFor(engine, mics, false))) {
        std::fprintf(stderr, "%s\n", engineFaultText(engine.lastFault()).c_str());
        return 1;
    }
    for (int i = 0; i < seconds * 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        for (const MicDiagnostics& d : engine.micDiagnostics()) {
            std::printf("buffer %5.1f ms drift %+6.0f ppm lost %llu dropped %llu underruns %llu | ", double(d.bufferMs),
                        double(d.driftPpm), static_cast<unsigned long long>(d.lostFrames),
                        static_cast<unsigned long long>(d.droppedFrames), static_cast<unsigned long long>(d.underruns));
        }
        std::printf("\n");
    }
    engine.stopMixing();
    return 0;
}

// Two spinning threads per core at ordinary priority, as a build or a software-rendered window
// would be; the audio threads keep up only if they are scheduled ahead of them.
int busy(AudioEngine& engine, int seconds)
{
    MixRequest request = requestFor(engine, {"Test Mic 1", "Test Mic 2", "Test Mic 3"}, true);
    if (!engine.startMixing(request)) {
        std::fprintf(stderr, "%s\n", engineFaultText(engine.lastFault()).c_str());
        return 1;
    }
    const auto totals = [&] {
        unsigned long long lost = 0, dropped = 0;
        for (const MicDiagnostics& d : engine.micDiagnostics()) lost += d.lostFrames, dropped += d.droppedFrames;
        return std::pair{lost, dropped};
    };
    std::this_thread::sleep_for(std::chrono::seconds(1));  // primed and settled
    auto before = totals();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto after = totals();
    std::printf("idle: lost %llu dropped %llu frames in %d s\n", after.first - before.first,
                after.second - before.second, seconds);
    std::atomic<bool> spin{true};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
        spinners.emplace_back([&] {
            while (spin.load(std::memory_order_relaxed)) {
            }
        });
    }
    before = totals();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    after = totals();
    spin = false;
    for (std::thread& t : spinners) t.join();
    std::printf("busy: lost %llu dropped %llu frames in %d s\n", after.first - before.first,
                after.second - before.second, seconds);
    engine.stopMixing();
    return 0;
}

// [SECTION] Device loss
enum class Loss { mic, cable, server };

struct LossRounds {
    int noticed = 0, withinASecond = 0, notified = 0;
    std::vector<double> noticeMs;
    double slowestStopMs = 0.0;
};

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One round: a mix of Test Mic 1 and a doomed mic into a doomed cable (on a server of its own when
// the server dies), then the loss, then the stop. False when the mix didn't start.
bool loseOnce(Loss loss, LossRounds& rounds)
{
    std::unique_ptr<testbed::OwnServer> server;
    std::vector<int> modules;
    testbed::Process awake;
    if (loss == Loss::server) {
        server = std::make_unique<testbed::OwnServer>();
    } else {
        modules.push_back(testbed::loadModule("module-remap-source master=corvane_feed3.monitor source_name=doomed_mic "
                                              "source_properties=device.description=Doomed-Mic"));
        modules.push_back(testbed::loadModule("module-null-sink sink_name=doomed_cable rate=48000 "
                                              "sink_properties=device.description=CABLE-Doomed"));
        awake = testbed::keepSinkAwake("doomed_cable");
    }
    AudioEngine::Ptr engine = AudioEngine::create();
    MixRequest request = requestFor(*engine, {"Test Mic 1", loss == Loss::server ? "Test Mic 2" : "Doomed-Mic"}, false);
    request.outputIndex = testbed::indexOf(engine->outputDevices(), loss == Loss::server ? "CABLE Input" : "CABLE-Doomed");
    const bool started = request.mics.size() == 2 && engine->startMixing(request);
    if (started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto lostAt = std::chrono::steady_clock::now();
        if (loss == Loss::server) {
            server->kill();
        } else {
            int& doomed = modules[loss == Loss::mic ? 0 : 1];
            testbed::unloadModule(doomed);
            doomed = -1;
        }
        // The flag alone is the notification's work; isDeviceLost adds the watchdog's.
        bool noticed = false;
        while (!noticed && msSince(lostAt) < 3000.0) {
            const bool notified = engine->devices.lost.load();
            noticed = notified || engine->isDeviceLost();
            if (noticed) {
                const double ms = msSince(lostAt);
                rounds.noticed += 1;
                rounds.withinASecond += ms <= 1000.0 ? 1 : 0;
                rounds.notified += notified ? 1 : 0;
                rounds.noticeMs.push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto stopAt = std::chrono::steady_clock::now();
        engine->stopMixing();
        rounds.slowestStopMs = std::max(rounds.slowestStopMs, msSince(stopAt));
    }
    engine.reset();
    awake.stop();
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) testbed::unloadModule(*it);
    return started;
}

int measureLoss(int roundCount)
{
    int result = 0;
    for (const Loss loss : {Loss::mic, Loss::cable, Loss::server}) {
        const char* name = loss == Loss::mic ? "a mic's module unloaded" : loss == Loss::cable ? "the cable unloaded" : "the server killed";
        LossRounds rounds;
        int started = 0;
        for (int round = 0; round < roundCount; ++round) started += loseOnce(loss, rounds) ? 1 : 0;
        std::sort(rounds.noticeMs.begin(), rounds.noticeMs.end());
        const auto at = [&](double q) { return rounds.noticeMs.empty() ? 0.0 : rounds.noticeMs[size_t(q * double(rounds.noticeMs.size() - 1))]; };
        std::printf("loss, %s: noticed %d of %d started (%d of %d rounds), %d within 1 s, %d by a notification; "
                    "median %.0f ms, max %.0f ms; slowest stop %.0f ms\n",
                    name, rounds.noticed, started, started, roundCount, rounds.withinASecond, rounds.notified,
                    at(0.5), at(1.0), rounds.slowestStopMs);
        result |= rounds.withinASecond == roundCount ? 0 : 1;
    }
    return result;
}

// [SECTION] Stalls

struct Spread {
    float least = 0.0f, most = 0.0f;
    bool any = false;
    void add(float value)
    {
        least = any ? std::min(least, value) : value;
        most = any ? std::max(most, value) : value;
        any = true;
    }
};

int measureStalls(int rounds)
{
    using namespace stallroom;
    using std::chrono::milliseconds;
    const Schedule schedule{{{10.0, milliseconds(40)}, {25.0, milliseconds(100)}, {40.0, milliseconds(40)},
                             {55.0, milliseconds(100)}},
                            3.0, 70.0};
    constexpr double kCalmSeconds = 2.0;
    constexpr double kSettledSeconds = 3.0;  // of the recording: the drift figures read from then on
    constexpr double kBackWithinMs = 0.5;    // a stall may leave the delay a fraction of a millisecond off
    int result = 0;
    for (int round = 0; round < std::max(1, rounds); ++round) {
        Room room;
        if (!room.error().empty()) {
            std::fprintf(stderr, "%s\n", room.error().c_str());
            return 1;
        }
        AudioEngine::Ptr engine = AudioEngine::create();
        const std::vector<float> noise = makeNoise(framesOf(schedule.settleSeconds + schedule.recordSeconds + 3.0));
        StallRun run;
        const std::string error = mixThroughStalls(*engine, noise, schedule, run);
        engine.reset();
        if (!error.empty() || run.moments.size() != schedule.stalls.size()) {
            std::fprintf(stderr, "stalls: %s\n", error.empty() ? "a stall was missed" : error.c_str());
            result = 1;
            continue;
        }
        const DelayTrack cable = followCableDelay(run, noise, kCalmSeconds);
        if (cable.windows.empty()) {
            std::fprintf(stderr, "stalls: the noise isn't in the cable's first seconds\n");
            result = 1;
            continue;
        }
        std::printf("stalls, round %d: the sinks' clocks moved the cable's frames %+.2f ms from the noise's over the "
                    "recording; figures on the wall clock\n",
                    round + 1, cable.windows.back().clockMs);
        bool slowToComeBack = false;
        for (size_t s = 0; s < run.moments.size(); ++s) {
            const bool last = s + 1 == run.moments.size();
            const size_t begin = run.moments[s].cableFrame;
            const StallEffect effect = effectOf(cable, begin, last ? run.cable.size() : run.moments[s + 1].cableFrame, kBackWithinMs);
            std::printf("  %3lld ms stall (stood %5.1f ms): delay step %+6.2f ms, ",
                        static_cast<long long>(schedule.stalls[s].length.count()), run.moments[s].stoodMs, effect.stepMs);
            if (effect.backAfterSeconds < 0.0) std::printf("not back within %.1f ms (%+.2f ms at the end)", kBackWithinMs, effect.endMs);
            else std::printf("back within %.1f ms after %5.2f s", kBackWithinMs, effect.backAfterSeconds);
            std::printf(", mics apart %.2f s\n", effect.apartSeconds);
            slowToComeBack = slowToComeBack || effect.backAfterSeconds < 0.0 || effect.backAfterSeconds > 1.0;
        }
        if (slowToComeBack) printTrack(cable);
        // The minute of stalls: from the first to the recording's end.
        const size_t minuteStart = run.moments.front().cableFrame;
        size_t gaps = 0, gapFrames = 0;
        for (const Silence& gap : exactSilences(run.cable, kFramesPerMs)) {
            if (gap.start < minuteStart) continue;
            ++gaps;
            gapFrames += gap.length;
        }
        const double minutes = secondsOf(run.cable.size() - std::min(run.cable.size(), minuteStart)) / 60.0;
        std::printf("  exact silences of 1 ms or more: %.1f per minute, %.1f ms per minute\n",
                    static_cast<double>(gaps) / minutes, msOf(static_cast<long>(gapFrames)) / minutes);
        Spread calm, whole;
        for (const DiagnosticsSample& sample : run.samples) {
            for (const MicDiagnostics& mic : sample.mics) {
                whole.add(mic.driftPpm);
                if (sample.atSeconds >= kSettledSeconds && sample.atSeconds < schedule.stalls.front().atSeconds)
                    calm.add(mic.driftPpm);
            }
        }
        std::printf("  drift while calm (%.0f to %.0f s of mixing): %+.0f to %+.0f ppm; over the whole run %+.0f to %+.0f ppm\n",
                    schedule.settleSeconds + kSettledSeconds, schedule.settleSeconds + schedule.stalls.front().atSeconds,
                    double(calm.least), double(calm.most), double(whole.least), double(whole.most));
        for (size_t k = 0; k < run.mics.size(); ++k) {
            std::printf("  mic %zu: lost %llu, dropped %llu, underruns %llu\n", k + 1,
                        static_cast<unsigned long long>(run.mics[k].lostFrames),
                        static_cast<unsigned long long>(run.mics[k].droppedFrames),
                        static_cast<unsigned long long>(run.mics[k].underruns));
        }
    }
    return result;
}

}  // namespace

static constexpr char kUsage[] =
    "usage: corvane_live_probe latency ROUNDS | graph-latency ROUNDS | cpu SECONDS [MICS] | all ROUNDS SECONDS | busy SECONDS | loss ROUNDS | stalls ROUNDS | watch SECONDS MIC...\n";

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    if (std::strcmp(argv[1], "loss") == 0) {
        if (!testbed::available()) {
            std::fprintf(stderr, "loss needs the test bed (scripts/testbed.sh run)\n");
            return 2;
        }
        return measureLoss(std::max(1, std::atoi(argv[2])));
    }
    if (std::strcmp(argv[1], "stalls") == 0) {
        if (!testbed::available()) {
            std::fprintf(stderr, "stalls needs the test bed (scripts/testbed.sh run)\n");
            return 2;
        }
        return measureStalls(std::atoi(argv[2]));
    }
    if (std::strcmp(argv[1], "graph-latency") == 0) {
        if (!testbed::available() || testbed::serverKind() != "pipewire") {
            std::fprintf(stderr, "graph-latency needs a PipeWire test bed (CORVANE_TESTBED=pipewire scripts/testbed.sh run)\n");
            return 2;
        }
        return measureGraphLatencies(std::atoi(argv[2]));
    }
    AudioEngine::Ptr engine = AudioEngine::create();
    if (std::strcmp(argv[1], "watch") == 0) {
        return watch(*engine, std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    }
    if (std::strcmp(argv[1], "latency") == 0) return measureLatencies(*engine, std::atoi(argv[2]));
    if (std::strcmp(argv[1], "busy") == 0) return busy(*engine, std::max(1, std::atoi(argv[2])));
    if (std::strcmp(argv[1], "cpu") == 0)
        return measureCpu(*engine, std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 3);
    if (std::strcmp(argv[1], "all") == 0 && argc == 4) {
        std::system("pactl info | grep '^Server Name'");
        return measureLatencies(*engine, std::atoi(argv[2])) | measureCpu(*engine, std::atoi(argv[3]));
    }
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}
