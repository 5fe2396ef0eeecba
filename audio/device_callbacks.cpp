// The callbacks run on miniaudio's device threads and never allocate, lock or wait.
#include "device_callbacks.h"

#include "audio_engine.h"
#include "audio_format.h"
#include "capture_path.h"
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
    auto* channel = static_cast<InputChannel*>(device->pUserData);
    if (channel == nullptr || input == nullptr) return;
    writeCapture(*channel, static_cast<const float*>(input), frameCount, monotonicNowNs());
}

void onPlaybackData(ma_device* device, void* output, const void*, ma_uint32 frameCount)
{
    auto* engine = static_cast<AudioEngine*>(device->pUserData);
    if (engine == nullptr || output == nullptr) return;
    const int64_t now = monotonicNowNs();
    engine->mix.outputLastCallbackNs.store(now, std::memory_order_relaxed);
    servePlayback(engine->mix, static_cast<float*>(output), frameCount, now);
    // libpulse allocates for the request, as it does for each of this thread's writes; the mix
    // resizes at most once a minute or at an underrun.
    OutputBufferSize& buffer = engine->mix.outputBuffer;
    if (buffer.periods != buffer.askedPeriods) {
        askOutputBuffer(*device, buffer.periods);
        buffer.askedPeriods = buffer.periods;
    }
}

// miniaudio says "stopped" for every stop, our own included; those come while `running` is false.
static void noteStopped(const ma_device_notification* notification, AudioEngine* engine)
{
    if (engine == nullptr) return;
    if (notification->type == ma_device_notification_type_stopped &&
        engine->mix.running.load(std::memory_order_relaxed)) {
        engine->mix.deviceLost.store(true, std::memory_order_relaxed);
    }
}

void onCaptureNotification(const ma_device_notification* notification)
{
    if (notification == nullptr || notification->pDevice == nullptr) return;
    const auto* channel = static_cast<const InputChannel*>(notification->pDevice->pUserData);
    if (channel == nullptr) return;
    noteStopped(notification, channel->engine);
}

void onOutputNotification(const ma_device_notification* notification)
{
    if (notification == nullptr || notification->pDevice == nullptr) return;
    noteStopped(notification, static_cast<AudioEngine*>(notification->pDevice->pUserData));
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
