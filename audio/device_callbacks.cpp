// Runs on miniaudio's device threads; never allocates, locks or waits.
#include "device_callbacks.h"

#include "audio_engine.h"
#include "capture_path.h"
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
    channel->lastCallbackNs.store(monotonicNowNs(), std::memory_order_relaxed);
    writeCapture(*channel, static_cast<const float*>(input), frameCount);
}

void onPlaybackData(ma_device* device, void* output, const void*, ma_uint32 frameCount)
{
    auto* engine = static_cast<AudioEngine*>(device->pUserData);
    if (engine == nullptr || output == nullptr) return;
    engine->mix.outputLastCallbackNs.store(monotonicNowNs(), std::memory_order_relaxed);
    renderPlayback(engine->mix, static_cast<float*>(output), frameCount);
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
