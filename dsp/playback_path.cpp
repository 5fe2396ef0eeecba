// Runs on the output device's thread; never allocates, locks or waits.
#include "playback_path.h"

#include "audio_format.h"
#include "fill_level.h"
#include "float_mode.h"
#include "meters.h"
#include "mic_stage.h"
#include "record_tap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool autoAlignRecording(const LiveMix& mix)
{
    // Acquire: pairs with the release that published the prepared recordings.
    return mix.autoAlign.state.load(std::memory_order_acquire) == static_cast<uint32_t>(AutoAlignState::Recording);
}

// After every mic and the Automixer ran for the block: one step of the run for all mics together.
void advanceAutoAlign(LiveMix& mix, uint32_t blockLength)
{
    mix.autoAlign.recordedFrames += blockLength;
    mix.autoAlign.progressFrames.store(mix.autoAlign.recordedFrames, std::memory_order_relaxed);
    if (mix.autoAlign.recordedFrames >= mix.autoAlign.targetFrames) {
        // Release: the main thread reads the recordings only after it sees Recorded.
        mix.autoAlign.state.store(static_cast<uint32_t>(AutoAlignState::Recorded), std::memory_order_release);
    }
}

void renderBlock(LiveMix& mix, float* out, uint32_t blockLength)
{
    // One reading of the state per block, so every mic records the same blocks.
    const bool recording = autoAlignRecording(mix);
    const size_t mics = mix.channels.size();
    for (size_t i = 0; i < mics; ++i) {
        InputChannel& channel = *mix.channels[i];
        if (channel.playback.primed) {
            readMicBlock(mix, channel, blockLength, recording);
        } else {
            channel.playback.blockLength = 0;
            recordMicBlock(channel, nullptr, 0, blockLength);
            if (recording) mix.autoAlign.interrupted.store(true, std::memory_order_relaxed);
        }
        mix.playback.blockPointers[i] = channel.playback.block.data();
        mix.playback.blockLengths[i] = channel.playback.blockLength;
        mix.playback.voiceProbabilities[i] = channel.playback.voiceProbability;
    }
    MixPlayback& playback = mix.playback;
    playback.mixBus.mixBlock(playback.blockPointers.data(), playback.blockLengths.data(),
                             playback.voiceProbabilities.data(), out, static_cast<int32_t>(blockLength));
    updateMicMeters(mix);
    if (recording) advanceAutoAlign(mix, blockLength);
}

}  // namespace

void runMixNoisePass(LiveMix& mix, float* output, uint32_t frameCount)
{
    if (!mix.mixDenoiseActive || mix.playback.mixDenoiser.state == nullptr) return;
    float unusedVoiceProbability = 0.0f;
    const uint32_t returned =
        mix.playback.mixDenoiser.process(mix.playback.denoiseScratch, output, frameCount, unusedVoiceProbability);
    if (returned < frameCount) std::fill(output + returned, output + frameCount, 0.0f);
}

void renderPlayback(LiveMix& mix, float* output, uint32_t frameCount, const BlockTiming& timing)
{
    if (output == nullptr) return;
    const FlushDenormalsScope flushDenormals;

    std::fill(output, output + frameCount, 0.0f);
    if (mix.channels.empty()) return;

    for (auto& channel : mix.channels) updateFillLevel(*channel, timing);
    renderMixedBlocks(mix, output, frameCount);
}

void renderMixedBlocks(LiveMix& mix, float* output, uint32_t frameCount)
{
    RecordTap* recording = beginRecordedCall(mix, frameCount);
    for (uint32_t start = 0; start < frameCount; start += kBlockFrames) {
        renderBlock(mix, output + start, std::min(kBlockFrames, frameCount - start));
    }
    runMixNoisePass(mix, output, frameCount);
    mix.playback.mixBus.levelAndLimit(output, frameCount);
    clampAndMeterOutput(mix, output, frameCount);
    endRecordedCall(mix, recording, output, frameCount);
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
    if (mix.playback.lastRetimingNs == 0) return;
    bool everyMicFollowed = true, anyPrimed = false;
    for (const auto& channel : mix.channels) {
        if (!channel->playback.primed) continue;
        anyPrimed = true;
        everyMicFollowed = everyMicFollowed && channel->playback.lastMoveNs >= mix.playback.lastRetimingNs &&
                           channel->playback.lastMoveFrames * mix.playback.lastRetimedFrames > 0.0;
    }
    if (anyPrimed && everyMicFollowed) {
        mix.playback.outputRetimedFrames += mix.playback.lastRetimedFrames;
        makeUpForOutputMove(mix, mix.playback.lastRetimedFrames);
        mix.playback.lastRetimingNs = 0;
    } else if (nowNs - mix.playback.lastRetimingNs > kFollowNs) {
        mix.playback.lastRetimingNs = 0;
    }
}

void servePlayback(LiveMix& mix, float* output, uint32_t frameCount, int64_t nowNs)
{
    if (output == nullptr) return;
    // The output jumping ahead plays every mic's frames sooner: each holds back as much; falling
    // behind (the stream ran dry and plays later from now on), each skips as much. A re-timing
    // plays nothing elsewhere: the output's place stays, unless the mics follow it.
    const double moved = mix.playback.outputClock.report(nowNs, static_cast<double>(mix.playback.servedFrames));
    if (moved != 0.0) {
        // Its own resize moves the output's requests too, and is made up for like a loss: the
        // mics skip or hold back what the server's buffer lost or gained.
        const int64_t lastOwnMoveNs =
            std::max(mix.playback.lastOutputLossNs.load(std::memory_order_relaxed),
                     mix.playback.outputBuffer.lastResizeNs);
        if (isRetiming(moved, mix.outputLossesTold, lastOwnMoveNs, nowNs)) {
            mix.playback.outputRetimedFrames -= moved;
            mix.playback.lastRetimingNs = nowNs;
            mix.playback.lastRetimedFrames = moved;
        } else {
            makeUpForOutputMove(mix, moved);
        }
    }
    followGraphMove(mix, nowNs);
    const double requestLag = nowNs == 0 ? 0.0
                                         : mix.playback.outputClock.framesAt(nowNs) + mix.playback.outputRetimedFrames -
                                               static_cast<double>(mix.playback.servedFrames);
    uint32_t served = 0;
    while (served < frameCount) {
        if (mix.playback.heldFrames == 0) {
            const BlockTiming timing{nowNs, requestLag - served, nowNs == 0 || mix.playback.outputClock.settled(nowNs),
                                     nowNs == 0 || mix.playback.outputClock.speedLearned()};
            renderPlayback(mix, mix.playback.heldBlock.data(), kBlockFrames, timing);
            mix.playback.heldFrames = kBlockFrames;
        }
        const uint32_t frames = std::min(mix.playback.heldFrames, frameCount - served);
        const float* held = mix.playback.heldBlock.data() + (kBlockFrames - mix.playback.heldFrames);
        std::copy(held, held + frames, output + served);
        mix.playback.heldFrames -= frames;
        served += frames;
    }
    mix.playback.servedFrames += frameCount;
    nextOutputPeriods(mix.playback.outputBuffer, nowNs, mix.playback.lastOutputLossNs.load(std::memory_order_relaxed),
                      mix.meters.level.load(std::memory_order_relaxed));
}
