// [SECTION] Starting a live mix: validate, prepare the signal path, open and start the devices.
#include "audio_engine.h"

#include "audio_texts.h"
#include "audio_thread_priority.h"
#include "device_callbacks.h"
#include "live_mix_setup.h"
#include "output_buffer.h"
#include "platform_texts.h"

#include <string>

static bool isInside(int32_t index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

// The request's checks in their order of precedence; the first failing one names the problem.
static const char* validationError(const MixRequest& request, bool running, size_t captureCount,
                                   size_t outputCount)
{
    if (running) return audio_texts::kAlreadyMixing;
    if (request.mics.empty()) return audio_texts::kPickAMic;
    if (!isInside(request.outputIndex, outputCount)) return text(texts::kPickCableOutput);
    for (const MixMic& mic : request.mics) {
        if (!isInside(mic.deviceIndex, captureCount)) return audio_texts::kMicGone;
    }
    return audio_texts::soundFaultText(soundFault(request.sound, request.mics));
}

bool AudioEngine::openDevices(const MixRequest& request)
{
    for (size_t i = 0; i < mix.channels.size(); ++i) {
        InputChannel& channel = *mix.channels[i];
        const ma_device_info& record = catalogue.rawCaptureDevices[static_cast<size_t>(request.mics[i].deviceIndex)];
        const ma_device_config config =
            mixDeviceConfig(ma_device_type_capture, &record.id, onCaptureData, onCaptureNotification, &channel);
        if (ma_device_init(&context, &config, &channel.captureDevice) != MA_SUCCESS) {
            errorText = "Mic " + std::to_string(i + 1) + " couldn't be opened. Is another app using it exclusively?";
            return false;
        }
        channel.deviceInitialised = true;
        raiseAudioThreadPriority(channel.captureDevice);
        widenCaptureBuffer(channel.captureDevice);
    }
    const ma_device_info& output = catalogue.rawOutputDevices[static_cast<size_t>(request.outputIndex)];
    const ma_device_config config =
        mixDeviceConfig(ma_device_type_playback, &output.id, onPlaybackData, onOutputNotification, this);
    if (ma_device_init(&context, &config, &mix.outputDevice) != MA_SUCCESS) {
        errorText = text(texts::kCableOpenFailed);
        return false;
    }
    mix.outputInitialised = true;
    raiseAudioThreadPriority(mix.outputDevice);
    const bool bufferSet = setOutputBuffer(mix.outputDevice, kMostOutputPeriods);
    mix.outputLossesTold = watchOutputUnderruns(mix.outputDevice, mix.lastOutputLossNs);
    // Kept smaller only where an underrun would be heard of, to take the larger one again.
    mix.outputBuffer.resizable = bufferSet && mix.outputLossesTold;
    return true;
}

// The mics start before the output, so the output's callback never meets a channel whose capture
// side isn't running.
bool AudioEngine::startDevices()
{
    for (auto& channel : mix.channels) {
        if (ma_device_start(&channel->captureDevice) != MA_SUCCESS) {
            errorText = audio_texts::kMicStartFailed;
            return false;
        }
        channel->started = true;
    }
    if (ma_device_start(&mix.outputDevice) != MA_SUCCESS) {
        errorText = text(texts::kCableStartFailed);
        return false;
    }
    mix.outputStarted = true;
    devicesStartedNs = monotonicNowNs();
    return true;
}

bool AudioEngine::startMixing(const MixRequest& request)
{
    errorText.clear();
    // A rejected request changes nothing, so a running mix keeps running.
    if (const char* error = validationError(request, mix.running.load(std::memory_order_relaxed),
                                            catalogue.captureDevices.size(), catalogue.outputDevices.size())) {
        errorText = error;
        return false;
    }

    teardownMix();
    if (!prepareLiveMix(mix, request, this, errorText) || !openDevices(request) || !startDevices()) {
        teardownMix();
        return false;
    }
    // Last, so a device that stops during the start isn't taken for a lost one.
    mix.running.store(true, std::memory_order_relaxed);
    return true;
}

void AudioEngine::stopMixing()
{
    teardownMix();
}
