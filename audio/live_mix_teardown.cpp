// [SECTION] Stopping a live mix: devices first, then the memory their callbacks used.
#include "audio_engine.h"

#include "live_mix_setup.h"

static void resetAutoAlign(LiveMix& mix)
{
    mix.autoAlign.state.store(static_cast<uint32_t>(AutoAlignState::Idle), std::memory_order_release);
    mix.autoAlign.interrupted.store(false, std::memory_order_relaxed);
    mix.autoAlign.progressFrames.store(0, std::memory_order_relaxed);
    mix.autoAlign.targetFrames = 0;
    mix.autoAlign.recordedFrames = 0;
    mix.autoAlign.outcome = {};
}

// A device whose stream died hangs in ma_device_uninit unless it was stopped
// first, so every started device is stopped before it is uninitialised.
static void closeDevices(LiveDevices& devices)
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

void AudioEngine::teardownMix()
{
    // First, so the "stopped" notifications our own stops cause are not taken for a lost device.
    devices.running.store(false, std::memory_order_relaxed);
    // Abandons a run at once; the fields the playback thread also touches are reset once it stopped.
    mix.autoAlign.state.store(static_cast<uint32_t>(AutoAlignState::Idle), std::memory_order_release);

    closeDevices(devices);
    resetAutoAlign(mix);
    releaseLiveMix(mix);
}
