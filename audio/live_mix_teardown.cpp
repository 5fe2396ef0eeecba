// [SECTION] Stopping a live mix: the back end's devices or node first, then the memory they used.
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

void AudioEngine::teardownMix()
{
    // First, so the "stopped" notifications our own stops cause are not taken for a lost device.
    devices.running.store(false, std::memory_order_relaxed);
    // Abandons a run at once; the fields the playback thread also touches are reset once it stopped.
    mix.autoAlign.state.store(static_cast<uint32_t>(AutoAlignState::Idle), std::memory_order_release);

    if (backend == AudioBackendKind::pipewire) {
        if (graph != nullptr) stopGraphMix(*graph);
    } else {
        closeDevices();
    }
    // No audio thread runs now: a session being recorded ends with every frame it was given.
    recorder.mixStopped(mix);
    resetAutoAlign(mix);
    releaseLiveMix(mix);
}
