// [SECTION] Status queries, alignment delays and Auto-Align: what the UI asks every frame.
#include "audio_engine.h"

#include "alignment_delay.h"
#include "auto_align.h"
#include "device_callbacks.h"

#include <algorithm>

static constexpr int64_t kSilentDeviceNs = 500'000'000;
// A device's first callback may take long: a new null sink renders its first block about 2 s long
// until a low-latency reader connects, a waking headset or USB mic is slow to begin.
static constexpr int64_t kFirstCallbackNs = 3'000'000'000;
// Callbacks this close to the start say nothing of a stream that flows: miniaudio fills the output's
// stream inside its start, and the server asks for the rest of its buffer at once.
static constexpr int64_t kStartFillNs = 100'000'000;

static bool fellSilent(const std::atomic<int64_t>& lastHeardNs, int64_t startedNs, int64_t nowNs)
{
    const int64_t lastHeard = lastHeardNs.load(std::memory_order_relaxed);
    if (lastHeard <= startedNs + kStartFillNs) return nowNs - startedNs > kFirstCallbackNs;
    return nowNs - lastHeard > kSilentDeviceNs;
}

bool AudioEngine::isDeviceLost()
{
    if (devices.running.load(std::memory_order_relaxed) && !devices.lost.load(std::memory_order_relaxed)) {
        const int64_t now = monotonicNowNs();
        bool silent = fellSilent(devices.output.lastCallbackNs, devices.startedNs, now);
        for (const auto& channel : mix.channels)
            silent = silent || fellSilent(channel->capture.lastDeliveryNs, devices.startedNs, now);
        if (silent) devices.lost.store(true, std::memory_order_relaxed);
    }
    return devices.lost.load(std::memory_order_relaxed);
}

std::vector<MicDiagnostics> AudioEngine::micDiagnostics() const
{
    std::vector<MicDiagnostics> records;
    records.reserve(mix.channels.size());
    for (const auto& c : mix.channels) {
        constexpr auto relaxed = std::memory_order_relaxed;
        const MicPublished& m = c->published;
        records.push_back({m.lostFrames.load(relaxed), m.droppedFrames.load(relaxed), m.bufferMs.load(relaxed),
                           m.driftPpm.load(relaxed), m.level.load(relaxed), m.peak.load(relaxed), m.share.load(relaxed),
                           m.balanceDb.load(relaxed), m.underruns.load(relaxed),
                           alignMsForFrames(c->alignDelaySamples.load(relaxed))});
    }
    return records;
}

OutputDiagnostics AudioEngine::outputDiagnostics() const
{
    if (!isMixing()) return {};
    const OutputBufferSize& buffer = mix.playback.outputBuffer;
    constexpr auto relaxed = std::memory_order_relaxed;
    // Where the mix doesn't size it, the back end's own periods.
    const uint32_t frames = buffer.resizable ? buffer.publishedPeriods.load(relaxed) * kBlockFrames
                                             : devices.output.device.playback.internalPeriodSizeInFrames *
                                                   devices.output.device.playback.internalPeriods;
    return {static_cast<float>(frames) * 1000.0f / kSampleRate, buffer.underruns.load(relaxed)};
}

MixMeters AudioEngine::mixMeters() const
{
    constexpr auto relaxed = std::memory_order_relaxed;
    return {mix.meters.level.load(relaxed), mix.meters.peak.load(relaxed), mix.meters.loudnessDb.load(relaxed)};
}

std::vector<float> AudioEngine::alignmentDelaysMs() const
{
    std::vector<float> delays;
    delays.reserve(mix.channels.size());
    for (const auto& channel : mix.channels) {
        delays.push_back(alignMsForFrames(channel->alignDelaySamples.load(std::memory_order_relaxed)));
    }
    return delays;
}

void AudioEngine::clearAlignment()
{
    for (auto& channel : mix.channels) channel->alignDelaySamples.store(0, std::memory_order_relaxed);
    mix.autoAlign.outcome = {};
}

bool AudioEngine::startAutoAlign()
{
    fault = {};
    if (!devices.running.load(std::memory_order_relaxed)) {
        fault.kind = EngineFaultKind::notMixing;
    } else if (mix.channels.size() < 2) {
        fault.kind = EngineFaultKind::tooFewMics;
    } else if (mix.autoAlign.state.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Idle)) {
        fault.kind = EngineFaultKind::autoAlignRunning;
    } else if (!prepareAutoAlignRecording(mix)) {
        fault.kind = EngineFaultKind::outOfMemory;
    }
    return fault.kind == EngineFaultKind::none;
}

bool AudioEngine::finishAutoAlign()
{
    if (mix.autoAlign.state.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Recorded)) {
        return false;
    }
    analyseAutoAlign(mix);
    releaseAutoAlignRecordings(mix);
    mix.autoAlign.targetFrames = 0;
    mix.autoAlign.state.store(static_cast<uint32_t>(AutoAlignState::Idle), std::memory_order_release);
    return true;
}

bool AudioEngine::isAutoAligning() const
{
    return mix.autoAlign.state.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Idle);
}

float AudioEngine::autoAlignProgress() const
{
    if (mix.autoAlign.targetFrames == 0) return 0.0f;
    const auto progress = static_cast<float>(mix.autoAlign.progressFrames.load(std::memory_order_relaxed));
    return std::min(1.0f, progress / static_cast<float>(mix.autoAlign.targetFrames));
}
