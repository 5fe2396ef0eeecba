// Runs on the output device's thread; never allocates, locks or waits.
#include "playback_path.h"

#include "audio_format.h"
#include "fill_level.h"
#include "float_mode.h"
#include "meters.h"
#include "mic_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool autoAlignRecording(const LiveMix& mix)
{
    // Acquire: pairs with the release that published the prepared recordings.
    return mix.autoAlignState.load(std::memory_order_acquire) == static_cast<uint32_t>(AutoAlignState::Recording);
}

// After every mic and the Automixer ran for the block: one step of the run for all mics together.
void advanceAutoAlign(LiveMix& mix, uint32_t blockLength)
{
    mix.autoAlignRecordedFrames += blockLength;
    mix.autoAlignProgressFrames.store(mix.autoAlignRecordedFrames, std::memory_order_relaxed);
    if (mix.autoAlignRecordedFrames >= mix.autoAlignTargetFrames) {
        // Release: the main thread reads the recordings only after it sees Recorded.
        mix.autoAlignState.store(static_cast<uint32_t>(AutoAlignState::Recorded), std::memory_order_release);
    }
}

void renderBlock(LiveMix& mix, float* out, uint32_t blockLength)
{
    // One reading of the state per block, so every mic records the same blocks.
    const bool recording = autoAlignRecording(mix);
    const size_t mics = mix.channels.size();
    for (size_t i = 0; i < mics; ++i) {
        InputChannel& channel = *mix.channels[i];
        if (channel.primed) {
            readMicBlock(mix, channel, blockLength, recording);
        } else {
            channel.blockLength = 0;
            if (recording) mix.autoAlignInterrupted.store(true, std::memory_order_relaxed);
        }
        mix.blockPointers[i] = channel.block.data();
        mix.blockLengths[i] = channel.blockLength;
        mix.voiceProbabilities[i] = channel.voiceProbability;
    }
    mix.mixBus.mixBlock(mix.blockPointers.data(), mix.blockLengths.data(), mix.voiceProbabilities.data(), out,
                        static_cast<int32_t>(blockLength));
    updateMicMeters(mix);
    if (recording) advanceAutoAlign(mix, blockLength);
}

}  // namespace

void runMixNoisePass(LiveMix& mix, float* output, uint32_t frameCount)
{
    if (!mix.mixDenoiseActive || mix.mixDenoiser.state == nullptr) return;
    float unusedVoiceProbability = 0.0f;
    const uint32_t returned = mix.mixDenoiser.process(mix, output, frameCount, unusedVoiceProbability);
    if (returned < frameCount) std::fill(output + returned, output + frameCount, 0.0f);
}

void renderPlayback(LiveMix& mix, float* output, uint32_t frameCount, const BlockTiming& timing)
{
    if (output == nullptr) return;
    const FlushDenormalsScope flushDenormals;

    std::fill(output, output + frameCount, 0.0f);
    if (mix.channels.empty()) return;

    for (auto& channel : mix.channels) updateFillLevel(*channel, timing);
    for (uint32_t start = 0; start < frameCount; start += kBlockFrames) {
        renderBlock(mix, output + start, std::min(kBlockFrames, frameCount - start));
    }
    runMixNoisePass(mix, output, frameCount);
    mix.mixBus.levelAndLimit(output, frameCount);
    clampAndMeterOutput(mix, output, frameCount);
}

bool isRetiming(double moved, bool told, int64_t lastLossNs, int64_t nowNs)
{
    constexpr double kCycleFrames = 1024.0;  // PipeWire's default graph cycle
    // A stream's clock reads a move up to 250 ms after it happened.
    constexpr int64_t kLossToMoveNs = 1'000'000'000;
    const bool lossBefore = lastLossNs != 0 && nowNs - lastLossNs <= kLossToMoveNs;
    return told && !lossBefore && std::fabs(moved) <= kCycleFrames;
}

// The output plays `moved` frames elsewhere from now on: every mic keeps its place by as much.
static void makeUpForOutputMove(LiveMix& mix, double moved)
{
    for (auto& channel : mix.channels) moveMicPlace(*channel, -moved);
}

void followGraphMove(LiveMix& mix, int64_t nowNs)
{
    constexpr int64_t kFollowNs = 500'000'000;
    if (mix.lastRetimingNs == 0) return;
    bool everyMicFollowed = true, anyPrimed = false;
    for (const auto& channel : mix.channels) {
        if (!channel->primed) continue;
        anyPrimed = true;
        everyMicFollowed = everyMicFollowed && channel->lastMoveNs >= mix.lastRetimingNs &&
                           channel->lastMoveFrames * mix.lastRetimedFrames > 0.0;
    }
    if (anyPrimed && everyMicFollowed) {
        mix.outputRetimedFrames += mix.lastRetimedFrames;
        makeUpForOutputMove(mix, mix.lastRetimedFrames);
        mix.lastRetimingNs = 0;
    } else if (nowNs - mix.lastRetimingNs > kFollowNs) {
        mix.lastRetimingNs = 0;
    }
}

void servePlayback(LiveMix& mix, float* output, uint32_t frameCount, int64_t nowNs)
{
    if (output == nullptr) return;
    // The output jumping ahead plays every mic's frames sooner: each holds back as much; falling
    // behind (the stream ran dry and plays later from now on), each skips as much. A re-timing
    // plays nothing elsewhere: the output's place stays, unless the mics follow it.
    const double moved = mix.outputClock.report(nowNs, static_cast<double>(mix.servedFrames));
    if (moved != 0.0) {
        // Its own resize moves the output's requests too, and is made up for like a loss: the
        // mics skip or hold back what the server's buffer lost or gained.
        const int64_t lastOwnMoveNs =
            std::max(mix.lastOutputLossNs.load(std::memory_order_relaxed), mix.outputBuffer.lastResizeNs);
        if (isRetiming(moved, mix.outputLossesTold, lastOwnMoveNs, nowNs)) {
            mix.outputRetimedFrames -= moved;
            mix.lastRetimingNs = nowNs;
            mix.lastRetimedFrames = moved;
        } else {
            makeUpForOutputMove(mix, moved);
        }
    }
    followGraphMove(mix, nowNs);
    const double requestLag = nowNs == 0 ? 0.0
                                         : mix.outputClock.framesAt(nowNs) + mix.outputRetimedFrames -
                                               static_cast<double>(mix.servedFrames);
    uint32_t served = 0;
    while (served < frameCount) {
        if (mix.heldFrames == 0) {
            const BlockTiming timing{nowNs, requestLag - served, nowNs == 0 || mix.outputClock.settled(nowNs),
                                     nowNs == 0 || mix.outputClock.speedLearned()};
            renderPlayback(mix, mix.heldBlock.data(), kBlockFrames, timing);
            mix.heldFrames = kBlockFrames;
        }
        const uint32_t frames = std::min(mix.heldFrames, frameCount - served);
        const float* held = mix.heldBlock.data() + (kBlockFrames - mix.heldFrames);
        std::copy(held, held + frames, output + served);
        mix.heldFrames -= frames;
        served += frames;
    }
    mix.servedFrames += frameCount;
    nextOutputPeriods(mix.outputBuffer, nowNs, mix.lastOutputLossNs.load(std::memory_order_relaxed),
                      mix.meters.level.load(std::memory_order_relaxed));
}
