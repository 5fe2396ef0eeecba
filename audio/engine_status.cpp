// [SECTION] Status queries, alignment delays and Auto-Align: what the UI asks every frame.
#include "audio_engine.h"

#include "alignment_delay.h"
#include "auto_align.h"
#include "device_callbacks.h"
#include "graph_cycle.h"

#include <algorithm>

// The watchdog runs inside this query, so silence is noticed only when somebody asks. Once set,
// `lost` stays set until the next startMixing clears it, and a mix that isn't running is not
// checked for silence.
bool AudioEngine::isDeviceLost()
{
    if (devices.running.load(std::memory_order_relaxed) && !devices.lost.load(std::memory_order_relaxed)) {
        const bool gone = backend == AudioBackendKind::pipewire ? isGraphLost() : areDevicesSilent();
        if (gone) devices.lost.store(true, std::memory_order_relaxed);
    }
    return devices.lost.load(std::memory_order_relaxed);
}

// A ring on the graph is held to the lead the cycles need; elsewhere to the fill control's target.
static float bufferTargetMs(const LiveMix& mix)
{
    const uint32_t frames =
        mix.onGraph ? mix.graph.published.leadFrames.load(std::memory_order_relaxed) : kRingTargetFrames;
    // Frames to milliseconds: 480 frames at 48 kHz give 10 ms.
    return static_cast<float>(frames) * 1000.0f / kSampleRate;
}

// One record per channel, in the mix's order. Each value is a separate relaxed load while the
// audio may be running, so a record can combine values from neighbouring blocks; don't derive
// anything exact from two of them.
std::vector<MicDiagnostics> AudioEngine::micDiagnostics() const
{
    std::vector<MicDiagnostics> records;
    records.reserve(mix.channels.size());
    for (const auto& c : mix.channels) {
        constexpr auto relaxed = std::memory_order_relaxed;
        const MicPublished& m = c->published;
        // Filled by position: the order here must follow the fields of MicDiagnostics.
        records.push_back({m.lostFrames.load(relaxed), m.droppedFrames.load(relaxed), m.bufferMs.load(relaxed),
                           m.driftPpm.load(relaxed), m.level.load(relaxed), m.peak.load(relaxed), m.share.load(relaxed),
                           m.balanceDb.load(relaxed), m.underruns.load(relaxed),
                           alignMsForFrames(c->alignDelaySamples.load(relaxed)), bufferTargetMs(mix)});
    }
    return records;
}

OutputDiagnostics AudioEngine::outputDiagnostics() const
{
    if (!isMixing()) return {};
    constexpr auto relaxed = std::memory_order_relaxed;
    // On the graph no output device is opened, so there is no buffer length to report, and the
    // stalls take the place of the underruns.
    if (mix.onGraph) return {0.0f, mix.graph.published.stalls.load(relaxed)};
    const OutputBufferSize& buffer = mix.playback.outputBuffer;
    // Where the mix doesn't size it, the back end's own periods.
    const uint32_t frames = buffer.resizable ? buffer.publishedPeriods.load(relaxed) * kBlockFrames
                                             : devices.output.device.playback.internalPeriodSizeInFrames *
                                                   devices.output.device.playback.internalPeriods;
    // Three periods of 480 frames, for example, are 1440 frames, shown as 30 ms.
    return {static_cast<float>(frames) * 1000.0f / kSampleRate, buffer.underruns.load(relaxed)};
}

AudioPathDiagnostics AudioEngine::pathDiagnostics() const
{
    AudioPathDiagnostics path{backend, backendName()};
    // Without a graph or a running mix, the cycle fields keep their defaults and just the back end
    // is reported.
    if (graph != nullptr && isMixing()) {
        const GraphMixStatus status = graphMixStatus(*graph);
        path.cycleFrames = status.cycleFrames;
        path.realtime = status.realtime;
        path.offRate = mix.graph.published.offRate.load(std::memory_order_relaxed);
    }
    return path;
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

// The delays are atomics, so they can be zeroed under a running mix. The last outcome goes with
// them, as it described delays that no longer apply.
void AudioEngine::clearAlignment()
{
    for (auto& channel : mix.channels) channel->alignDelaySamples.store(0, std::memory_order_relaxed);
    mix.autoAlign.outcome = {};
}

// The first check that fails names the fault. Preparing the recording comes last in the chain, so
// a refused request allocates nothing and leaves a run in progress untouched.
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

// Returns false until the recording is complete, so it can be called again and again while a run
// is going on.
bool AudioEngine::finishAutoAlign()
{
    if (mix.autoAlign.state.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Recorded)) {
        return false;
    }
    // The analysis needs the recordings, so they are released after it. Idle is stored last: until
    // then startAutoAlign refuses a new run, which would otherwise prepare buffers while these are
    // still in use.
    analyseAutoAlign(mix);
    releaseAutoAlignRecordings(mix);
    mix.autoAlign.targetFrames = 0;
    mix.autoAlign.state.store(static_cast<uint32_t>(AutoAlignState::Idle), std::memory_order_release);
    return true;
}

// Stays true after the last frame is recorded, until finishAutoAlign or a teardown puts the state
// back to Idle.
bool AudioEngine::isAutoAligning() const
{
    return mix.autoAlign.state.load(std::memory_order_acquire) != static_cast<uint32_t>(AutoAlignState::Idle);
}

float AudioEngine::autoAlignProgress() const
{
    // Zero means no run has a length yet, and would divide by zero below. With 96000 target
    // frames, 24000 recorded ones give 0.25.
    if (mix.autoAlign.targetFrames == 0) return 0.0f;
    const auto progress = static_cast<float>(mix.autoAlign.progressFrames.load(std::memory_order_relaxed));
    return std::min(1.0f, progress / static_cast<float>(mix.autoAlign.targetFrames));
}
