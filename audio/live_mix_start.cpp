// [SECTION] Starting a live mix: validate, prepare the signal path, then the back end's side of it.
#include "audio_engine.h"

#include "graph_cycle.h"
#include "live_mix_setup.h"

static bool isInside(int32_t index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

// The request's checks in their order of precedence; the first failing one names the problem.
static EngineFault validationFault(const MixRequest& request, bool running, size_t captureCount,
                                   size_t outputCount)
{
    if (running) return {.kind = EngineFaultKind::alreadyMixing};
    if (request.mics.empty()) return {.kind = EngineFaultKind::noMics};
    if (!isInside(request.outputIndex, outputCount)) return {.kind = EngineFaultKind::noCableOutput};
    for (const MixMic& mic : request.mics) {
        if (!isInside(mic.deviceIndex, captureCount)) return {.kind = EngineFaultKind::micGone};
    }
    const SoundFault sound = soundFault(request.sound, request.mics);
    if (sound != SoundFault::none) return {.kind = EngineFaultKind::badSoundChoice, .sound = sound};
    return {};
}

bool AudioEngine::startMixing(const MixRequest& request)
{
    // A rejected request changes nothing, so a running mix keeps running.
    fault = validationFault(request, devices.running.load(std::memory_order_relaxed),
                            catalogue.captureDevices.size(), catalogue.outputDevices.size());
    if (fault.kind != EngineFaultKind::none) return false;

    teardownMix();
    devices.lost.store(false, std::memory_order_relaxed);
    const bool onGraph = backend == AudioBackendKind::pipewire;
    const PrepareFailure prepared = prepareLiveMix(mix, request, onGraph ? kGraphRingFrames : kRingFrames);
    if (prepared != PrepareFailure::none) {
        fault = {.kind = EngineFaultKind::prepareFailed, .prepare = prepared};
        teardownMix();
        return false;
    }
    noteMixMics(request);
    // A session recorded from the mix's first block: the tap is the mix's before any device runs.
    if (recordFromStart != nullptr && armRecording(*recordFromStart) != RecordingStartFault::none) {
        teardownMix();
        return false;
    }
    if (!(onGraph ? startOnGraph(request) : startOnDevices(request))) {
        teardownMix();
        return false;
    }
    // Last, so a device that stops during the start isn't taken for a lost one.
    devices.running.store(true, std::memory_order_relaxed);
    return true;
}

void AudioEngine::stopMixing()
{
    teardownMix();
}
