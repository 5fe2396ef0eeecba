// The callbacks run on miniaudio's device threads and never allocate, lock or wait.
#include "device_callbacks.h"

#include "audio_format.h"
#include "capture_path.h"
#include "live_devices.h"
#include "output_buffer.h"
#include "playback_path.h"

#include <ctime>

int64_t monotonicNowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void onCaptureData(ma_device* device, void*, const void* input, ma_uint32 frameCount)
{
    const auto* mic = static_cast<const MicDevice*>(device->pUserData);
    if (mic == nullptr || mic->channel == nullptr || input == nullptr) return;
    writeCapture(*mic->channel, static_cast<const float*>(input), frameCount, monotonicNowNs());
}

void onPlaybackData(ma_device* device, void* output, const void*, ma_uint32 frameCount)
{
    auto* record = static_cast<OutputDevice*>(device->pUserData);
    if (record == nullptr || record->mix == nullptr || output == nullptr) return;
    const int64_t now = monotonicNowNs();
    record->lastCallbackNs.store(now, std::memory_order_relaxed);
    LiveMix& mix = *record->mix;
    servePlayback(mix, static_cast<float*>(output), frameCount, now);
    // libpulse allocates for the request, as it does for each of this thread's writes; the mix
    // resizes at most once a minute or at an underrun.
    OutputBufferSize& buffer = mix.playback.outputBuffer;
    if (buffer.periods != buffer.askedPeriods) {
        askOutputBuffer(*device, buffer.periods);
        buffer.askedPeriods = buffer.periods;
    }
}

// miniaudio says "stopped" for every stop, our own included; those come while `running` is false.
static void noteStopped(const ma_device_notification* notification, LiveDevices* devices)
{
    if (devices == nullptr) return;
    if (notification->type == ma_device_notification_type_stopped &&
        devices->running.load(std::memory_order_relaxed)) {
        devices->lost.store(true, std::memory_order_relaxed);
    }
}

void onCaptureNotification(const ma_device_notification* notification)
{
    if (notification == nullptr || notification->pDevice == nullptr) return;
    const auto* mic = static_cast<const MicDevice*>(notification->pDevice->pUserData);
    if (mic == nullptr) return;
    noteStopped(notification, mic->devices);
}

void onOutputNotification(const ma_device_notification* notification)
{
    if (notification == nullptr || notification->pDevice == nullptr) return;
    const auto* record = static_cast<const OutputDevice*>(notification->pDevice->pUserData);
    if (record == nullptr) return;
    noteStopped(notification, record->devices);
}

// Everything but the device type, id, format, rate, period, callbacks, user data and the callback
// size keeps miniaudio's defaults: a pre-silenced and clipped output buffer.
// Both sides take the server's transfers as they come, not cut into fixed 480-frame callbacks:
// PulseAudio hands a mic over, and asks for the output, in pieces of 481 to 485 frames here, and cut
// into fixed blocks by miniaudio those leave a remainder behind that grows by a few frames each time
// until a whole extra block comes out, unseen: a sawtooth of up to a block in a mic's delay,
// different for each mic. The output's blocks are cut by servePlayback, which counts its remainder.
ma_device_config mixDeviceConfig(ma_device_type type, const ma_device_id* id, ma_device_data_proc data,
                                 ma_device_notification_proc notification, void* userData)
{
    ma_device_config config = ma_device_config_init(type);
    if (type == ma_device_type_capture) {
        config.capture.pDeviceID = id;
        config.capture.format = ma_format_f32;
        config.capture.channels = kChannels;
    } else {
        config.playback.pDeviceID = id;
        config.playback.format = ma_format_f32;
        config.playback.channels = kChannels;
    }
    config.noFixedSizedCallback = MA_TRUE;
    config.sampleRate = kSampleRate;
    config.periodSizeInFrames = kBlockFrames;
    config.dataCallback = data;
    config.notificationCallback = notification;
    config.pUserData = userData;
    return config;
}
