#include "output_buffer.h"

#include "audio_format.h"
#include "device_callbacks.h"
#include "input_channel.h"
#include "output_buffer_size.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>

namespace {

// libpulse's pa_buffer_attr, whose layout is part of its stable interface; miniaudio declares its
// own copy only inside its implementation.
struct PulseBufferAttr {
    uint32_t maxlength;
    uint32_t tlength;
    uint32_t prebuf;
    uint32_t minreq;
    uint32_t fragsize;
};
using GetBufferAttr = const PulseBufferAttr* (*)(void* stream);
using SetBufferAttr = void* (*)(void* stream, const PulseBufferAttr* attr, void* callback, void* userdata);
using OperationState = int (*)(const void* operation);
using OperationUnref = void (*)(void* operation);
using MainloopIterate = int (*)(void* mainloop, int block, int* result);
using NotifyCallback = void (*)(void* stream, void* userdata);
using SetNotifyCallback = void (*)(void* stream, NotifyCallback callback, void* userdata);
constexpr int kOperationRunning = 0;

enum class Answer { Wait, DontWait };

// Sets the stream's buffer to what `change` makes of the server's current one. Before the device
// starts its main loop is ours to turn until the server has answered; once it plays, the loop is
// the device thread's, which hears the answer in its own time.
template <typename Change>
bool changeBufferAttr(ma_device& device, void* stream, Change change, Answer answer = Answer::Wait)
{
    const auto& pulse = device.pContext->pulse;
    if (stream == nullptr || pulse.pa_stream_get_buffer_attr == nullptr || pulse.pa_stream_set_buffer_attr == nullptr)
        return false;
    const PulseBufferAttr* current = reinterpret_cast<GetBufferAttr>(pulse.pa_stream_get_buffer_attr)(stream);
    if (current == nullptr) return false;
    PulseBufferAttr wanted = *current;
    change(wanted);
    void* operation = reinterpret_cast<SetBufferAttr>(pulse.pa_stream_set_buffer_attr)(stream, &wanted, nullptr, nullptr);
    if (operation == nullptr) return false;
    if (answer == Answer::DontWait) {
        reinterpret_cast<OperationUnref>(pulse.pa_operation_unref)(operation);
        return true;
    }
    int state = kOperationRunning;
    while ((state = reinterpret_cast<OperationState>(pulse.pa_operation_get_state)(operation)) == kOperationRunning) {
        if (reinterpret_cast<MainloopIterate>(pulse.pa_mainloop_iterate)(device.pulse.pMainLoop, 1, nullptr) < 0) break;
    }
    reinterpret_cast<OperationUnref>(pulse.pa_operation_unref)(operation);
    return state != kOperationRunning;
}

bool onPulse(const ma_device& device)
{
    return device.pContext != nullptr && device.pContext->backend == ma_backend_pulseaudio;
}

}  // namespace

static bool changeOutputBuffer(ma_device& device, uint32_t periods, Answer answer)
{
    if (!onPulse(device)) return false;
    // The mix's period: miniaudio's own figure for the stream is the server's smaller block.
    const uint32_t period = kBlockFrames * ma_get_bytes_per_frame(device.playback.internalFormat, device.playback.internalChannels);
    const auto change = [period, periods](PulseBufferAttr& wanted) {
        wanted.tlength = periods * period;
        wanted.maxlength = 2 * kMostOutputPeriods * period;
        wanted.prebuf = period;  // after an underrun, play again as soon as one period is there
        wanted.minreq = period;
    };
    return changeBufferAttr(device, device.pulse.pStreamPlayback, change, answer);
}

bool setOutputBuffer(ma_device& device, uint32_t periods)
{
    return changeOutputBuffer(device, periods, Answer::Wait);
}

void askOutputBuffer(ma_device& device, uint32_t periods)
{
    changeOutputBuffer(device, periods, Answer::DontWait);
}

bool widenCaptureBuffer(ma_device& device)
{
    if (!onPulse(device)) return false;
    // As much as the mic's ring could take; deliveries stay one period (fragsize) each.
    const uint32_t most = kRingFrames * ma_get_bytes_per_frame(device.capture.internalFormat, device.capture.internalChannels);
    return changeBufferAttr(device, device.pulse.pStreamCapture, [most](PulseBufferAttr& wanted) {
        wanted.maxlength = std::max(wanted.maxlength, most);
    });
}

bool watchOutputUnderruns(ma_device& device, std::atomic<int64_t>& lastLossNs)
{
    void* stream = device.pulse.pStreamPlayback;
    if (!onPulse(device) || stream == nullptr) return false;
    // miniaudio loads libpulse itself and leaves this one out of its table.
    const auto setUnderflowCallback = reinterpret_cast<SetNotifyCallback>(
        dlsym(device.pContext->pulse.pulseSO, "pa_stream_set_underflow_callback"));
    if (setUnderflowCallback == nullptr) return false;
    setUnderflowCallback(
        stream,
        [](void*, void* userdata) {
            static_cast<std::atomic<int64_t>*>(userdata)->store(monotonicNowNs(), std::memory_order_relaxed);
        },
        &lastLossNs);
    return true;
}
