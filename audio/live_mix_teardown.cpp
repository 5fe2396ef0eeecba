// [SECTION] Stopping a live mix: devices first, then the memory their callbacks used.
#include "audio_engine.h"

#include "live_mix_setup.h"

static void resetAutoAlign(LiveMix& mix)
{
    mix.autoAlignState.store(static_cast<uint32_t>(AutoAlignState::Idle), std::memory_order_release);
    mix.autoAlignInterrupted.store(false, std::memory_order_relaxed);
    mix.autoAlignProgressFrames.store(0, std::memory_order_relaxed);
    mix.autoAlignTargetFrames = 0;
    mix.autoAlignRecordedFrames = 0;
    mix.autoAlignSucceeded = false;
    mix.autoAlignMessage.clear();
}

// A device whose stream died hangs in ma_device_uninit unless it was stopped
// first, so every started device is stopped before it is uninitialised.
void AudioEngine::teardownMix()
{
    // First, so the "stopped" notifications our own stops cause are not taken for a lost device.
    mix.running.store(false, std::memory_order_relaxed);
    // Abandons a run at once; the fields the playback thread also touches are reset once it stopped.
    mix.autoAlignState.store(static_cast<uint32_t>(AutoAlignState::Idle), std::memory_order_release);

    // The output's callback is the only reader of every channel, so it goes first.
    if (mix.outputInitialised) {
        if (mix.outputStarted) {
            ma_device_stop(&mix.outputDevice);
            mix.outputStarted = false;
        }
        ma_device_uninit(&mix.outputDevice);
        mix.outputInitialised = false;
    }
    for (auto& channel : mix.channels) {
        if (channel->started) {
            ma_device_stop(&channel->captureDevice);
            channel->started = false;
        }
        if (channel->deviceInitialised) {
            ma_device_uninit(&channel->captureDevice);
            channel->deviceInitialised = false;
        }
    }
    resetAutoAlign(mix);
    releaseLiveMix(mix);
}
