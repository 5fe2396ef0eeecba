// [SECTION] The miniaudio back end: its device list, and a live mix as one capture device per mic and
// one playback device, each with its own thread and clock, which the signal path's fill control
// steers together (fill_level.h). The device-loss watchdog listens to their callbacks.
#include "audio_engine.h"

#include "audio_backends.h"
#include "audio_thread_priority.h"
#include "device_callbacks.h"
#include "device_watchdog.h"
#include "output_buffer.h"
#include "quiet_jack.h"

#include <cstring>
#include <memory>
#include <new>
#include <span>

AudioBackendCalls audioBackendCalls{ma_context_init, ma_context_get_devices};

// [SECTION] Device list

// A sound server offers each sink's monitor as a capture device. The cable's monitor carries the
// mix itself, so it is never a mic.
static bool isCableMonitor(const char* captureName, const ma_device_info* playback, ma_uint32 playbackCount)
{
    static constexpr char kMonitorPrefix[] = "Monitor of ";
    constexpr size_t prefixLength = sizeof(kMonitorPrefix) - 1;
    if (std::strncmp(captureName, kMonitorPrefix, prefixLength) != 0) return false;
    for (ma_uint32 i = 0; i < playbackCount; ++i) {
        if (isCableName(playback[i].name) && std::strcmp(captureName + prefixLength, playback[i].name) == 0) {
            return true;
        }
    }
    return false;
}

static std::vector<DeviceInfo> describe(const std::vector<ma_device_info>& records)
{
    std::vector<DeviceInfo> infos;
    infos.reserve(records.size());
    for (const ma_device_info& record : records) infos.push_back({record.name, deviceIdHex(record.id)});
    return infos;
}

// miniaudio's own order of this system's back ends, one back end per call. Handing it the whole
// list at once lets a failed PulseAudio attempt leave its state in the context, which the JACK
// attempt then frees as its own and crashes on. Neither sound server is ever started by us: that
// is the desktop's business (both switches are off by default too).
static bool openContext(ma_context& context, std::span<const ma_backend> backends)
{
    ma_context_config config = ma_context_config_init();
    config.pulse.tryAutoSpawn = MA_FALSE;
    config.jack.tryStartServer = MA_FALSE;
    quietJackLibrary();
    for (const ma_backend backend : backends) {
        if (audioBackendCalls.contextInit(&backend, 1, &config, &context) == MA_SUCCESS) return true;
    }
    return false;
}

// The context's connection to a sound server that went away stays broken when the server comes
// back, and every listing fails on it: it is opened again, on the back end it had.
bool AudioEngine::reopenContext()
{
    if (isMixing() || !contextBackendKnown) return false;
    if (contextReady) {
        ma_context_uninit(&context);
        contextReady = false;
    }
    contextReady = openContext(context, std::span<const ma_backend>(&contextBackend, 1));
    if (contextReady) ++connections;
    return contextReady;
}

static bool listContextDevices(ma_context& context, ma_device_info*& playback, ma_uint32& playbackCount,
                               ma_device_info*& capture, ma_uint32& captureCount)
{
    return audioBackendCalls.getDevices(&context, &playback, &playbackCount, &capture, &captureCount) == MA_SUCCESS;
}

bool AudioEngine::refreshMiniaudioDevices()
{
    if (!contextReady && !contextBackendKnown) {
        if (!openContext(context, audioBackendOrder())) {
            fault.kind = EngineFaultKind::audioOpenFailed;
            return false;
        }
        contextReady = true;
        contextBackend = context.backend;
        contextBackendKnown = true;
        ++connections;
    }

    ma_device_info* playback = nullptr;
    ma_device_info* capture = nullptr;
    ma_uint32 playbackCount = 0;
    ma_uint32 captureCount = 0;
    bool listed = contextReady && listContextDevices(context, playback, playbackCount, capture, captureCount);
    if (!listed && reopenContext())
        listed = listContextDevices(context, playback, playbackCount, capture, captureCount);
    if (!listed) {
        fault.kind = EngineFaultKind::devicesNotListed;
        return false;
    }

    catalogue.rawCaptureDevices.clear();
    for (ma_uint32 i = 0; i < captureCount; ++i) {
        const char* name = capture[i].name;
        if (!isCableName(name) && !isCableMonitor(name, playback, playbackCount)) {
            catalogue.rawCaptureDevices.push_back(capture[i]);
        }
    }
    catalogue.rawOutputDevices.clear();
    for (ma_uint32 i = 0; i < playbackCount; ++i) {
        if (isCableName(playback[i].name)) catalogue.rawOutputDevices.push_back(playback[i]);
    }
    catalogue.captureDevices = describe(catalogue.rawCaptureDevices);
    catalogue.outputDevices = describe(catalogue.rawOutputDevices);
    return true;
}

// [SECTION] Live mix

// One record per channel, each pointing at its channel, before any device opens.
static void makeDeviceRecords(LiveDevices& devices, LiveMix& mix)
{
    devices.mics.reserve(mix.channels.size());
    for (auto& channel : mix.channels) {
        auto mic = std::make_unique<MicDevice>();
        mic->channel = channel.get();
        mic->devices = &devices;
        devices.mics.push_back(std::move(mic));
    }
    devices.output.mix = &mix;
    devices.output.devices = &devices;
}

bool AudioEngine::openDevices(const MixRequest& request)
{
    for (size_t i = 0; i < devices.mics.size(); ++i) {
        MicDevice& mic = *devices.mics[i];
        const ma_device_info& record = catalogue.rawCaptureDevices[static_cast<size_t>(request.mics[i].deviceIndex)];
        const ma_device_config config =
            mixDeviceConfig(ma_device_type_capture, &record.id, onCaptureData, onCaptureNotification, &mic);
        if (ma_device_init(&context, &config, &mic.device) != MA_SUCCESS) {
            fault = {.kind = EngineFaultKind::micOpenFailed, .micIndex = static_cast<int32_t>(i)};
            return false;
        }
        mic.initialised = true;
        raiseAudioThreadPriority(mic.device);
        widenCaptureBuffer(mic.device);
    }
    OutputDevice& output = devices.output;
    const ma_device_info& cable = catalogue.rawOutputDevices[static_cast<size_t>(request.outputIndex)];
    const ma_device_config config =
        mixDeviceConfig(ma_device_type_playback, &cable.id, onPlaybackData, onOutputNotification, &output);
    if (ma_device_init(&context, &config, &output.device) != MA_SUCCESS) {
        fault = {.kind = EngineFaultKind::cableOpenFailed};
        return false;
    }
    output.initialised = true;
    raiseAudioThreadPriority(output.device);
    const bool bufferSet = setOutputBuffer(output.device, kMostOutputPeriods);
    mix.outputLossesTold = watchOutputUnderruns(output.device, mix.playback.lastOutputLossNs);
    // Kept smaller only where an underrun would be heard of, to take the larger one again.
    mix.playback.outputBuffer.resizable = bufferSet && mix.outputLossesTold;
    return true;
}

// The mics start before the output, so the output's callback never meets a channel whose capture
// side isn't running.
bool AudioEngine::startDevices()
{
    for (size_t i = 0; i < devices.mics.size(); ++i) {
        MicDevice& mic = *devices.mics[i];
        if (ma_device_start(&mic.device) != MA_SUCCESS) {
            fault = {.kind = EngineFaultKind::micStartFailed, .micIndex = static_cast<int32_t>(i)};
            return false;
        }
        mic.started = true;
    }
    if (ma_device_start(&devices.output.device) != MA_SUCCESS) {
        fault = {.kind = EngineFaultKind::cableStartFailed};
        return false;
    }
    devices.output.started = true;
    devices.startedNs = monotonicNowNs();
    return true;
}

bool AudioEngine::startOnDevices(const MixRequest& request)
{
    // A context closed for a server that isn't back yet: the lists it left can't be opened.
    if (!contextReady) {
        fault = {.kind = EngineFaultKind::audioOpenFailed};
        return false;
    }
    try {
        makeDeviceRecords(devices, mix);
    } catch (const std::bad_alloc&) {
        fault = {.kind = EngineFaultKind::prepareFailed, .prepare = PrepareFailure::outOfMemory};
        return false;
    }
    return openDevices(request) && startDevices();
}

// A device whose stream died hangs in ma_device_uninit unless it was stopped
// first, so every started device is stopped before it is uninitialised.
void AudioEngine::closeDevices()
{
    // The output's callback is the only reader of every channel, so it goes first.
    OutputDevice& output = devices.output;
    if (output.initialised) {
        if (output.started) {
            ma_device_stop(&output.device);
            output.started = false;
        }
        ma_device_uninit(&output.device);
        output.initialised = false;
    }
    for (auto& mic : devices.mics) {
        if (mic->started) {
            ma_device_stop(&mic->device);
            mic->started = false;
        }
        if (mic->initialised) {
            ma_device_uninit(&mic->device);
            mic->initialised = false;
        }
    }
    devices.mics.clear();
    output.mix = nullptr;
}

// [SECTION] Device loss

// The PulseAudio back end sends no notification when a device vanishes or the server dies: its
// callbacks just stop.
bool AudioEngine::areDevicesSilent() const
{
    const int64_t now = monotonicNowNs();
    bool silent = fellSilent(devices.output.lastCallbackNs.load(std::memory_order_relaxed), devices.startedNs, now);
    for (const auto& channel : mix.channels)
        silent = silent || fellSilent(channel->capture.lastDeliveryNs.load(std::memory_order_relaxed), devices.startedNs, now);
    return silent;
}
