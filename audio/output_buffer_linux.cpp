#include "output_buffer.h"

#include "audio_format.h"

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
constexpr int kOperationRunning = 0;

constexpr uint32_t kTargetPeriods = 5;

}  // namespace

bool widenOutputBuffer(ma_device& device)
{
    if (device.pContext == nullptr || device.pContext->backend != ma_backend_pulseaudio) return false;
    const auto& pulse = device.pContext->pulse;
    void* stream = device.pulse.pStreamPlayback;
    if (stream == nullptr || pulse.pa_stream_get_buffer_attr == nullptr || pulse.pa_stream_set_buffer_attr == nullptr)
        return false;
    const PulseBufferAttr* current = reinterpret_cast<GetBufferAttr>(pulse.pa_stream_get_buffer_attr)(stream);
    if (current == nullptr) return false;
    // The mix's period: miniaudio's own figure for the stream is the server's smaller block.
    const uint32_t period = kBlockFrames * ma_get_bytes_per_frame(device.playback.internalFormat, device.playback.internalChannels);
    PulseBufferAttr wanted = *current;
    wanted.tlength = kTargetPeriods * period;
    wanted.maxlength = 2 * wanted.tlength;
    wanted.prebuf = period;  // after an underrun, play again as soon as one period is there
    wanted.minreq = period;
    void* operation = reinterpret_cast<SetBufferAttr>(pulse.pa_stream_set_buffer_attr)(stream, &wanted, nullptr, nullptr);
    if (operation == nullptr) return false;
    // The device isn't started, so its main loop is ours to turn until the server has answered.
    int state = kOperationRunning;
    while ((state = reinterpret_cast<OperationState>(pulse.pa_operation_get_state)(operation)) == kOperationRunning) {
        if (reinterpret_cast<MainloopIterate>(pulse.pa_mainloop_iterate)(device.pulse.pMainLoop, 1, nullptr) < 0) break;
    }
    reinterpret_cast<OperationUnref>(pulse.pa_operation_unref)(operation);
    return state != kOperationRunning;
}
