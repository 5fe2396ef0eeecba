#include "audio_thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace {

// Above every ordinary thread, below the sound servers' own (PulseAudio 5, PipeWire 88): the server
// must still run first, as it drives the callbacks.
constexpr int kFifoPriority = 4;

}  // namespace

bool raiseAudioThreadPriority(ma_device& device)
{
    // JACK calls back on its own real-time thread; only the PulseAudio back end has a worker thread.
    if (device.pContext == nullptr || device.pContext->backend != ma_backend_pulseaudio) return false;
    sched_param param{};
    param.sched_priority = kFifoPriority;
    // A child the thread might start doesn't keep the priority.
    return pthread_setschedparam(static_cast<pthread_t>(device.thread), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}
