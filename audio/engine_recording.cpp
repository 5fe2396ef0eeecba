// [SECTION] Recording the session: what the running mix tells its session's files.
#include "audio_engine.h"

#include "alignment_delay.h"
#include "music_folder.h"

void AudioEngine::noteMixMics(const MixRequest& request)
{
    // startMixing has already checked these indices against the catalogue, so the lookups below
    // stay in range.
    mixRequest = request;
    mixMicDevices.clear();
    for (const MixMic& mic : request.mics) mixMicDevices.push_back(catalogue.captureDevices[static_cast<size_t>(mic.deviceIndex)]);
}

RecordingStartFault AudioEngine::armRecording(const std::filesystem::path& parent)
{
    // The loop below uses one index for the channels, the devices and the request's mics, so their
    // counts must agree.
    if (mixMicDevices.size() != mix.channels.size() || mix.channels.empty()) return RecordingStartFault::notMixing;
    SessionInfo info;
    for (size_t i = 0; i < mix.channels.size(); ++i) {
        SessionMic mic;
        mic.name = mixMicDevices[i].name;
        mic.id = mixMicDevices[i].id;
        mic.boostDb = mixRequest.mics[i].options.boostDb;
        mic.alignMs = alignMsForFrames(mix.channels[i]->alignDelaySamples.load(std::memory_order_relaxed));
        info.mics.push_back(mic);
    }
    info.sound = mixRequest.sound;
    info.backendName = backendName();
    return recorder.start(mix, info, parent.empty() ? musicFolder() : parent);
}

RecordingStartFault AudioEngine::startRecording(const std::filesystem::path& parent)
{
    if (!isMixing()) return RecordingStartFault::notMixing;
    return armRecording(parent);
}

bool AudioEngine::startMixingAndRecording(const MixRequest& request, const std::filesystem::path& parent)
{
    // startMixing tests the pointer, not the path: an empty parent still records, into the music
    // folder. It points at the caller's argument, so it is cleared before returning, and a later
    // plain startMixing doesn't record.
    recordFromStart = &parent;
    const bool started = startMixing(request);
    recordFromStart = nullptr;
    return started;
}
