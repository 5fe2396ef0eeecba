// Runs on the graph's data thread, but prepareGraphCycle and leadInWithoutReadDelay (main thread,
// before the node connects); never allocates, locks or waits.
#include "graph_cycle.h"

#include "capture_path.h"
#include "float_mode.h"
#include "loudness_limiter.h"
#include "playback_path.h"

#include <algorithm>
#include <numeric>

namespace {

// What a mic whose port brought no buffer is heard as.
const std::array<float, kMaxGraphCycleFrames> kSilentCycle{};

constexpr double kMsPerFrame = 1000.0 / kSampleRate;

void interruptAutoAlign(LiveMix& mix)
{
    if (mix.autoAlign.state.load(std::memory_order_relaxed) == static_cast<uint32_t>(AutoAlignState::Recording))
        mix.autoAlign.interrupted.store(true, std::memory_order_relaxed);
}

void countLost(LiveMix& mix, uint64_t frames)
{
    for (auto& channel : mix.channels) channel->published.lostFrames.fetch_add(frames, std::memory_order_relaxed);
    mix.graph.published.lostFrames.fetch_add(frames, std::memory_order_relaxed);
}

// The graph runs at another rate than the mix's: nothing of the cycle is mixed, and where the
// graph's position stands on coming back says nothing of frames at the mix's rate.
void skipOffRateCycle(LiveMix& mix, float* output, const GraphCycleClock& clock, uint32_t frames)
{
    if (output != nullptr) std::fill_n(output, frames, 0.0f);
    // The meters show what is heard: nothing, and no one talking, while the cycles go on.
    for (auto& channel : mix.channels) {
        channel->published.level.store(0.0f, std::memory_order_relaxed);
        channel->published.peak.store(0.0f, std::memory_order_relaxed);
        channel->published.share.store(0.0f, std::memory_order_relaxed);
    }
    mix.meters.level.store(0.0f, std::memory_order_relaxed);
    mix.meters.peak.store(0.0f, std::memory_order_relaxed);
    countLost(mix, frames);
    interruptAutoAlign(mix);
    mix.graph.started = false;
    mix.graph.published.offRate.store(clock.rate, std::memory_order_relaxed);
    mix.graph.published.cycleFrames.store(frames, std::memory_order_relaxed);
    mix.graph.published.lastCycleNs.store(clock.nowNs, std::memory_order_relaxed);
}

// The graph's position moved on by more than the last cycle: a stall. Every mic and the output lost
// the same frames, so the mics stay lined up and the output's lead holds; only the count moves. A
// new driver, or a position that went back, counts from where it stands now.
// Returns the frames the graph's position jumped by: 0 but in a stall.
uint64_t followClock(LiveMix& mix, const GraphCycleClock& clock)
{
    MixGraph& graph = mix.graph;
    uint64_t jumped = 0;
    if (graph.started && clock.driverId == graph.driverId && clock.position > graph.nextPosition) {
        jumped = clock.position - graph.nextPosition;
        countLost(mix, jumped);
        graph.published.stalls.fetch_add(1, std::memory_order_relaxed);
        interruptAutoAlign(mix);
    }
    graph.driverId = clock.driverId;
    graph.nextPosition = clock.position + clock.frames;
    return jumped;
}

void appendPending(MixGraph& graph, const float* samples, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        graph.pending[(graph.pendingStart + graph.pendingFill + i) % kGraphPendingFrames] = samples[i];
    }
    graph.pendingFill += count;
}

void appendPendingSilence(MixGraph& graph, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) graph.pending[(graph.pendingStart + graph.pendingFill + i) % kGraphPendingFrames] = 0.0f;
    graph.pendingFill += count;
}

void takePending(MixGraph& graph, float* output, uint32_t count)
{
    if (output != nullptr) {
        for (uint32_t i = 0; i < count; ++i) output[i] = graph.pending[(graph.pendingStart + i) % kGraphPendingFrames];
    }
    graph.pendingStart = (graph.pendingStart + count) % kGraphPendingFrames;
    graph.pendingFill -= count;
}

// A cycle size that shares less with a block than every size before needs a larger lead: the output
// takes on that much silence once (counted, but at the first cycle, which is the mix's start).
void keepLeadFor(LiveMix& mix, uint32_t cycleFrames)
{
    MixGraph& graph = mix.graph;
    graph.cycleDivisor = std::gcd(graph.cycleDivisor, cycleFrames);
    const uint32_t needed = graphLeadFrames(graph.cycleDivisor);
    if (needed <= graph.leadFrames) return;
    appendPendingSilence(graph, needed - graph.leadFrames);
    if (graph.started) mix.graph.published.lostFrames.fetch_add(needed - graph.leadFrames, std::memory_order_relaxed);
    graph.leadFrames = needed;
    graph.published.leadFrames.store(needed, std::memory_order_relaxed);
}

// A new alignment delay moves the mic's place at once: a longer one plays silence first, a shorter
// one skips as much of what its ring holds. Neither is a loss.
void followAlignment(InputChannel& channel)
{
    const uint32_t wanted = channel.alignDelaySamples.load(std::memory_order_relaxed);
    MicPlayback& playback = channel.playback;
    if (wanted > playback.graphAlignFrames) {
        uint32_t more = wanted - playback.graphAlignFrames;
        const uint32_t repaid = std::min(more, playback.owedFrames);
        playback.owedFrames -= repaid;
        playback.heldBackFrames += more - repaid;
    } else if (wanted < playback.graphAlignFrames) {
        uint32_t less = playback.graphAlignFrames - wanted;
        const uint32_t cancelled = std::min(less, playback.heldBackFrames);
        playback.heldBackFrames -= cancelled;
        playback.owedFrames += less - cancelled;
    }
    playback.graphAlignFrames = wanted;
}

// Every mic's frames wait in its ring and in the output's pending frames for as long as the lead and
// its alignment say: that is its buffer.
void publishBuffers(LiveMix& mix)
{
    const MixGraph& graph = mix.graph;
    for (auto& channel : mix.channels) {
        const MicPlayback& playback = channel->playback;
        const double inRing = channel->ringInitialised ? ma_pcm_rb_available_read(&channel->ring) : 0;
        const double waiting = inRing + playback.heldBackFrames - playback.owedFrames + graph.pendingFill;
        channel->published.bufferMs.store(static_cast<float>(waiting * kMsPerFrame), std::memory_order_relaxed);
    }
}

void renderBlocksFor(LiveMix& mix, uint32_t frames)
{
    MixGraph& graph = mix.graph;
    float* block = mix.playback.heldBlock.data();
    while (graph.pendingFill < frames && graph.inputFrames - graph.renderedFrames >= kBlockFrames) {
        for (auto& channel : mix.channels) followAlignment(*channel);
        std::fill(block, block + kBlockFrames, 0.0f);
        renderMixedBlocks(mix, block, kBlockFrames);
        appendPending(graph, block, kBlockFrames);
        graph.renderedFrames += kBlockFrames;
    }
    // Only a cycle larger than the pending ring allows could leave the output short; never lose its place.
    if (graph.pendingFill < frames) {
        const uint32_t missing = frames - graph.pendingFill;
        appendPendingSilence(graph, missing);
        graph.leadFrames += missing;
        graph.published.lostFrames.fetch_add(missing, std::memory_order_relaxed);
    }
}

}  // namespace

uint32_t graphLeadFrames(uint32_t cycleDivisor)
{
    return cycleDivisor == 0 || cycleDivisor >= kBlockFrames ? 0 : kBlockFrames - cycleDivisor;
}

uint32_t graphPathLatencyFrames(const LiveMix& mix, uint32_t cycleFrames)
{
    uint32_t frames = graphLeadFrames(std::gcd(kBlockFrames, cycleFrames)) + kGraphReadDelayFrames;
    // RNNoise 0.2 gives a sample back two frames after it took it in (measured: the test of this
    // function holds it to the path); the limiter looks ahead its window less one.
    constexpr uint32_t kDenoiserDelayFrames = 2 * kBlockFrames;
    if (mix.micDenoiseActive) frames += kDenoiserDelayFrames;
    if (mix.mixDenoiseActive) frames += kDenoiserDelayFrames;
    return frames + kLimiterWindow - 1;
}

void prepareGraphCycle(LiveMix& mix)
{
    mix.onGraph = true;
    MixGraph& graph = mix.graph;
    graph.started = false;
    graph.nextPosition = 0;
    graph.driverId = 0;
    graph.cycleDivisor = kBlockFrames;
    graph.leadFrames = 0;
    graph.inputFrames = 0;
    graph.renderedFrames = 0;
    graph.pendingStart = 0;
    graph.pendingFill = 0;
    graph.published.cycleFrames.store(0, std::memory_order_relaxed);
    graph.published.leadFrames.store(0, std::memory_order_relaxed);
    graph.published.lostFrames.store(0, std::memory_order_relaxed);
    graph.published.stalls.store(0, std::memory_order_relaxed);
    graph.published.lastCycleNs.store(0, std::memory_order_relaxed);
    // Every mic arrives on the graph's clock: read at rate 1 from the first block, each one's place
    // held back by its alignment delay. A read position of 1 takes exactly a block's frames a block.
    for (auto& channel : mix.channels) {
        MicPlayback& playback = channel->playback;
        playback.primed = true;
        playback.history = {};
        playback.readPhase = 1.0;
        playback.rateRatio = 1.0f;
        playback.owedFrames = 0;
        playback.graphAlignFrames = channel->alignDelaySamples.load(std::memory_order_relaxed);
        playback.heldBackFrames = playback.graphAlignFrames;
        playback.graphPortHeard = false;
        channel->published.driftPpm.store(0.0f, std::memory_order_relaxed);
    }
}

uint32_t graphLeadInFrames(const InputChannel& channel)
{
    return kGraphReadDelayFrames - std::min(channel.playback.graphAlignFrames, kGraphReadDelayFrames);
}

void leadInWithoutReadDelay(InputChannel& channel, const float* leadIn)
{
    MicPlayback& playback = channel.playback;
    const uint32_t silent = std::min(playback.graphAlignFrames, kGraphReadDelayFrames);
    std::array<float, kGraphReadDelayFrames> ahead{};
    for (uint32_t i = silent; i < kGraphReadDelayFrames; ++i) ahead[i] = leadIn[i - silent];
    // The read position 1 shifts once before each output: h2 and h3 come out first.
    playback.history = {0.0f, 0.0f, ahead[0], ahead[1]};
    playback.heldBackFrames = playback.graphAlignFrames - silent;
}

namespace {

// The frames a stall skipped went by for every node of the graph: each mic was silent that long and
// the output played it. So they pass through the path as silence whose output goes nowhere, and
// what the path held from before the stall is dropped with them, not played late: after the stall
// the cable's delay is the same on the graph's clock. Past what the path holds, more silence would
// change nothing but its cost.
void passStalledFrames(LiveMix& mix, uint64_t jumped, int64_t nowNs)
{
    MixGraph& graph = mix.graph;
    uint32_t longestAlignment = 0;
    for (const auto& channel : mix.channels)
        longestAlignment = std::max(longestAlignment, channel->playback.graphAlignFrames);
    // In whole steps of what the cycles share with a block, so the output's lead holds as it is.
    const uint64_t step = graph.cycleDivisor;
    const uint64_t held = uint64_t{graph.pendingFill} + kBlockFrames + graphPathLatencyFrames(mix, kBlockFrames) +
                          longestAlignment;
    uint64_t left = std::min(jumped, (held + step - 1) / step * step);
    while (left > 0) {
        const auto frames = static_cast<uint32_t>(std::min<uint64_t>(left, kBlockFrames));
        keepLeadFor(mix, frames);
        for (auto& channel : mix.channels) writeCapture(*channel, kSilentCycle.data(), frames, nowNs);
        graph.inputFrames += frames;
        renderBlocksFor(mix, frames);
        takePending(graph, nullptr, frames);
        left -= frames;
    }
}

}  // namespace

void runGraphCycle(LiveMix& mix, const float* const* micInputs, float* output, const GraphCycleClock& clock)
{
    const uint32_t frames = std::min(clock.frames, kMaxGraphCycleFrames);
    if (frames == 0) return;
    if (clock.rate != kSampleRate) {
        skipOffRateCycle(mix, output, clock, frames);
        return;
    }
    const FlushDenormalsScope flushDenormals;
    MixGraph& graph = mix.graph;

    if (const uint64_t jumped = followClock(mix, clock); jumped > 0) passStalledFrames(mix, jumped, clock.nowNs);
    keepLeadFor(mix, frames);
    for (size_t i = 0; i < mix.channels.size(); ++i) {
        InputChannel& channel = *mix.channels[i];
        const float* input = micInputs != nullptr ? micInputs[i] : nullptr;
        if (input != nullptr) {
            channel.playback.graphPortHeard = true;
        } else if (!channel.playback.graphPortHeard) {
            // Not linked yet: the node's first cycles may come before its links. Silence, not a loss.
            input = kSilentCycle.data();
        } else {
            input = kSilentCycle.data();
            channel.published.lostFrames.fetch_add(frames, std::memory_order_relaxed);
            // A run that heard silence in place of a mic measured nothing of it.
            interruptAutoAlign(mix);
        }
        writeCapture(channel, input, frames, clock.nowNs);
    }
    graph.inputFrames += frames;
    renderBlocksFor(mix, frames);
    takePending(graph, output, frames);
    publishBuffers(mix);

    graph.started = true;
    graph.published.offRate.store(0, std::memory_order_relaxed);
    graph.published.cycleFrames.store(frames, std::memory_order_relaxed);
    graph.published.lastCycleNs.store(clock.nowNs, std::memory_order_relaxed);
}
