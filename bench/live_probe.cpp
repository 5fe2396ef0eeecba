// Measures a live mix on the audio test bed (scripts/testbed.sh run build/bench/corvane_live_probe):
//   latency  speech played into Test Mic 1's feed is recorded from the mic itself and from
//            "CABLE Output" in this one process; both streams come from the same server clock, so
//            the offset between the two recordings (found by cross-correlation) is the mix's latency.
//   cpu      process CPU time over wall time for a 3-mic mix with noise removal on.
#include "audio_engine.h"

#include <miniaudio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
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
    ma_device_config config = ma_device_config_init(ma_device_type_capture);
    config.capture.pDeviceID = &record->id;
    config.capture.format = ma_format_f32;
    config.capture.channels = 1;
    config.sampleRate = 48000;
    config.periodSizeInFrames = 480;
    config.dataCallback = onRecord;
    config.pUserData = &recorder;
    return ma_device_init(&engine.context, &config, &recorder.device) == MA_SUCCESS;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b, long lag)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const long j = static_cast<long>(i) + lag;
        if (j < 0 || j >= static_cast<long>(b.size())) continue;
        const double x = a[i], y = b[static_cast<size_t>(j)];
        ab += x * y, aa += x * x, bb += y * y;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

std::vector<double> blockEnergy(const std::vector<float>& x)
{
    std::vector<double> energy(x.size() / 480, 0.0);
    for (size_t i = 0; i < energy.size() * 480; ++i) energy[i / 480] += double(x[i]) * double(x[i]);
    return energy;
}

// The lag (in frames, within ±maxLag) at which b best matches a: first on 10 ms energies, then
// sample by sample around the best block.
long bestLag(const std::vector<float>& a, const std::vector<float>& b, long maxLag, double& best)
{
    const std::vector<double> ea = blockEnergy(a), eb = blockEnergy(b);
    long coarse = 0;
    double coarseBest = -1.0;
    for (long l = -maxLag / 480; l <= maxLag / 480; ++l) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = 0; i < ea.size(); ++i) {
            const long j = static_cast<long>(i) + l;
            if (j < 0 || j >= static_cast<long>(eb.size())) continue;
            ab += ea[i] * eb[static_cast<size_t>(j)], aa += ea[i] * ea[i], bb += eb[static_cast<size_t>(j)] * eb[static_cast<size_t>(j)];
        }
        const double c = aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
        if (c > coarseBest) coarseBest = c, coarse = l;
    }
    long lag = coarse * 480;
    best = -1.0;
    for (long l = coarse * 480 - 960; l <= coarse * 480 + 960; ++l) {
        const double c = correlation(a, b, l);
        if (c > best) best = c, lag = l;
    }
    return lag;
}

MixRequest requestFor(AudioEngine& engine, const std::vector<std::string>& mics, bool noiseRemoval)
{
    MixRequest request;
    for (const std::string& name : mics) {
        for (size_t i = 0; i < engine.captureDevices().size(); ++i) {
            if (engine.captureDevices()[i].name == name) request.micIndices.push_back(static_cast<int32_t>(i));
        }
        request.boostsDb.push_back(0);
    }
    request.outputIndex = 0;
    request.noiseRemoval = noiseRemoval;
    return request;
}

int measureLatency(AudioEngine& engine, bool noiseRemoval, const std::string& speechWav)
{
    if (!engine.startMixing(requestFor(engine, {"Test Mic 1"}, noiseRemoval))) {
        std::fprintf(stderr, "%s\n", engine.lastError().c_str());
        return 1;
    }
    Recorder mic, cable;
    const size_t frames = 12 * 48000;
    if (!openRecorder(engine, "Test Mic 1", mic, frames) || !openRecorder(engine, "CABLE Output", cable, frames)) {
        std::fprintf(stderr, "couldn't open the recorders\n");
        return 1;
    }
    // Started back to back; the remaining offset between the two recordings is measured below.
    ma_device_start(&mic.device);
    ma_device_start(&cable.device);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::system(("paplay --device=corvane_feed1 '" + speechWav + "'").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ma_device_stop(&cable.device);
    ma_device_stop(&mic.device);
    engine.stopMixing();
    const long startOffset = static_cast<long>(mic.samples.size()) - static_cast<long>(cable.samples.size());
    double match = 0.0;
    const long lag = bestLag(mic.samples, cable.samples, 48000 / 2, match);
    // Both recordings end at the same instant (they're stopped together and pass through the same
    // kind of server path), so mic sample i and cable sample i + lag are lag + startOffset frames apart.
    const double latencyMs = static_cast<double>(lag + startOffset) * 1000.0 / 48000.0;
    std::printf("latency, noise removal %s: %.1f ms (match %.2f)\n", noiseRemoval ? "on" : "off", latencyMs, match);
    ma_device_uninit(&cable.device);
    ma_device_uninit(&mic.device);
    return 0;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int measureCpu(AudioEngine& engine, int seconds)
{
    if (!engine.startMixing(requestFor(engine, {"Test Mic 1", "Test Mic 2", "Test Mic 3"}, true))) {
        std::fprintf(stderr, "%s\n", engine.lastError().c_str());
        return 1;
    }
    const double cpuStart = processCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = processCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const auto diagnostics = engine.micDiagnostics();
    engine.stopMixing();
    std::printf("cpu, 3 mics with noise removal: %.1f %% of one core over %.0f s\n", 100.0 * cpu / wall, wall);
    for (size_t i = 0; i < diagnostics.size(); ++i) {
        std::printf("  mic %zu: lost %llu, dropped %llu\n", i + 1,
                    static_cast<unsigned long long>(diagnostics[i].lostFrames),
                    static_cast<unsigned long long>(diagnostics[i].droppedFrames));
    }
    return 0;
}

// Prints every mic's buffering figures four times a second.
int watch(AudioEngine& engine, int seconds, const std::vector<std::string>& mics)
{
    if (!engine.startMixing(requestFor(engine, mics, false))) {
        std::fprintf(stderr, "%s\n", engine.lastError().c_str());
        return 1;
    }
    for (int i = 0; i < seconds * 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        for (const MicDiagnostics& d : engine.micDiagnostics()) {
            std::printf("buffer %5.1f ms drift %+6.0f ppm lost %llu dropped %llu | ", double(d.bufferMs),
                        double(d.driftPpm), static_cast<unsigned long long>(d.lostFrames),
                        static_cast<unsigned long long>(d.droppedFrames));
        }
        std::printf("\n");
    }
    engine.stopMixing();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: corvane_live_probe latency SPEECH.wav | cpu SECONDS | watch SECONDS MIC...\n");
        return 2;
    }
    AudioEngine::Ptr engine = AudioEngine::create();
    if (std::strcmp(argv[1], "watch") == 0) {
        return watch(*engine, std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    }
    if (std::strcmp(argv[1], "latency") == 0) {
        return measureLatency(*engine, false, argv[2]) | measureLatency(*engine, true, argv[2]);
    }
    return measureCpu(*engine, std::atoi(argv[2]));
}
