// [SECTION] Status queries, alignment delays and Auto-Align: what the UI asks every frame.
#include "audio_engine.h"

#include "alignment_delay.h"
#include "audio_texts.h"
#include "auto_align.h"
#include "device_callbacks.h"
#include "dsp_texts.h"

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
    if (mix.running.load(std::memory_order_relaxed) && !mix.deviceLost.load(std::memory_order_relaxed)) {
        const int64_t now = monotonicNowNs();
        bool silent = fellSilent(mix.outputLastCallbackNs, devicesStartedNs, now);
        for (const auto& channel : mix.channels)
            silent = silent || fellSilent(channel->lastDeliveryNs, devicesStartedNs, now);
        if (silent) mix.deviceLost.store(true, std::memory_order_relaxed);
    }
    return mix.deviceLost.load(std::memory_order_relaxed);
}

std::vector<MicDiagnostics> AudioEngine::micDiagnostics() const
{
    std::vector<MicDiagnostics> records;
    records.reserve(mix.channels.size());
    for (const auto& c : mix.channels) {
        constexpr auto relaxed = std::memory_order_relaxed;
        records.push_back({c->lostFrames.load(relaxed), c->droppedFrames.load(relaxed), c->bufferMs.load(relaxed),
                           c->driftPpm.load(relaxed), c->level.load(relaxed), c->peak.load(relaxed),
                           c->share.load(relaxed), c->balanceDb.load(relaxed), c->underruns.load(relaxed),
                           alignMsForFrames(c->alignDelaySamples.load(relaxed))});
    }
    return records;
}

OutputDiagnostics AudioEngine::outputDiagnostics() const
{
    if (!isMixing()) return {};
    const OutputBufferSize& buffer = mix.outputBuffer;
    constexpr auto relaxed = std::memory_order_relaxed;
    // Where the mix doesn't size it, the back end's own periods.
    const uint32_t frames = buffer.resizable ? buffer.publishedPeriods.load(relaxed) * kBlockFrames
                                             : mix.outputDevice.playback.internalPeriodSizeInFrames *
                                                   mix.outputDevice.playback.internalPeriods;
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

void AudioEngine::setAlignmentDelaysMs(const std::vector<float>& delaysMs)
{
    for (size_t i = 0; i < mix.channels.size(); ++i) {
        const float ms = i < delaysMs.size() ? delaysMs[i] : 0.0f;
        mix.channels[i]->alignDelaySamples.store(alignFramesForMs(ms), std::memory_order_relaxed);
    }
}

void AudioEngine::clearAlignment()
{
    for (auto& channel : mix.channels) channel->alignDelaySamples.store(0, std::memory_order_relaxed);
    mix.autoAlignSucceeded = false;
    mix.autoAlignMessage.clear();
}

bool AudioEngine::startAutoAlign()
{
    errorText.clear();
    if (!mix.running.load(std::memory_order_relaxed)) {
        errorText = audio_texts::kStartMixingFirst;
    } else if (mix.channels.size() < 2) {
        errorText = audio_texts::kNeedTwoMics;
    } else if (mix.autoAlignState.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Idle)) {
        errorText = audio_texts::kAutoAlignRunning;
    } else if (!prepareAutoAlignRecording(mix)) {
        errorText = dsp_texts::kOutOfMemory;
    }
    return errorText.empty();
}

bool AudioEngine::finishAutoAlign()
{
    if (mix.autoAlignState.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Recorded)) {
        return false;
    }
    analyseAutoAlign(mix);
    releaseAutoAlignRecordings(mix);
    mix.autoAlignTargetFrames = 0;
    mix.autoAlignState.store(static_cast<uint32_t>(AutoAlignState::Idle), std::memory_order_release);
    return true;
}

bool AudioEngine::isAutoAligning() const
{
    return mix.autoAlignState.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Idle);
}

float AudioEngine::autoAlignProgress() const
{
    if (mix.autoAlignTargetFrames == 0) return 0.0f;
    const auto progress = static_cast<float>(mix.autoAlignProgressFrames.load(std::memory_order_relaxed));
    return std::min(1.0f, progress / static_cast<float>(mix.autoAlignTargetFrames));
}
