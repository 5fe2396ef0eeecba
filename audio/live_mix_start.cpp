// [SECTION] Starting a live mix: validate, prepare the signal path, open and start the devices.
#include "audio_engine.h"

#include "audio_thread_priority.h"
#include "device_callbacks.h"
#include "live_mix_setup.h"
#include "output_buffer.h"

#include <memory>
#include <new>

static bool isInside(int32_t index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

// The request's checks in their order of precedence; the first failing one names the problem.
static EngineFault validationFault(const MixRequest& request, bool running, size_t captureCount,
                                   size_t outputCount)
{
    if (running) return {.kind = EngineFaultKind::alreadyMixing};
    if (request.mics.empty()) return {.kind = EngineFaultKind::noMics};
    if (!isInside(request.outputIndex, outputCount)) return {.kind = EngineFaultKind::noCableOutput};
    for (const MixMic& mic : request.mics) {
        if (!isInside(mic.deviceIndex, captureCount)) return {.kind = EngineFaultKind::micGone};
    }
    const SoundFault sound = soundFault(request.sound, request.mics);
    if (sound != SoundFault::none) return {.kind = EngineFaultKind::badSoundChoice, .sound = sound};
    return {};
}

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

bool AudioEngine::startMixing(const MixRequest& request)
{
    // A rejected request changes nothing, so a running mix keeps running.
    fault = validationFault(request, devices.running.load(std::memory_order_relaxed),
                            catalogue.captureDevices.size(), catalogue.outputDevices.size());
    if (fault.kind != EngineFaultKind::none) return false;

    teardownMix();
    devices.lost.store(false, std::memory_order_relaxed);
    const PrepareFailure prepared = prepareLiveMix(mix, request);
    if (prepared != PrepareFailure::none) {
        fault = {.kind = EngineFaultKind::prepareFailed, .prepare = prepared};
        teardownMix();
        return false;
    }
    try {
        makeDeviceRecords(devices, mix);
    } catch (const std::bad_alloc&) {
        fault = {.kind = EngineFaultKind::prepareFailed, .prepare = PrepareFailure::outOfMemory};
        teardownMix();
        return false;
    }
    if (!openDevices(request) || !startDevices()) {
        teardownMix();
        return false;
    }
    // Last, so a device that stops during the start isn't taken for a lost one.
    devices.running.store(true, std::memory_order_relaxed);
    return true;
}

void AudioEngine::stopMixing()
{
    teardownMix();
}
