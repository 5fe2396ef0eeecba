// Main thread only: sizing and freeing a live mix. Nothing here runs on an audio thread.
#include "live_mix_setup.h"

#include "alignment_delay.h"
#include "audio_format.h"
#include "portable_math.h"

#include <cmath>
#include <new>

// Builds a mix's buffers, denoisers and rings from a request, and takes them down again.
// prepareLiveMix runs prepareOrThrow and turns a failed allocation into a returned failure. The
// bus and its per-mic arrays come first, then the shared denoiser scratch, then the channels, each
// reset before its ring opens. A failure leaves whatever was already built in the mix, and
// releaseLiveMix can take down such a half-built mix as well as a finished one.
float boostGainForDb(int32_t boostDb)
{
    if (boostDb == 0) return 1.0f;
    // Dividing by 20 gives an amplitude gain, not a power gain: 6 dB becomes 10^0.3, about 2.0,
    // and -20 dB becomes 0.1.
    return powPortable(10.0f, static_cast<float>(boostDb) / 20.0f);
}

static void resetChannel(InputChannel& channel, const MicOptions& options)
{
    channel.boostGain = boostGainForDb(options.boostDb);
    channel.alignDelaySamples.store(alignFramesForMs(options.alignMs), std::memory_order_relaxed);
    channel.playback.primed = false;
    channel.playback.history = {};
    channel.playback.readPhase = kStartReadPhase;
    channel.playback.fillAverage = static_cast<float>(kRingTargetFrames);
    channel.playback.rateRatio = 1.0f;
    channel.playback.heldTo = static_cast<float>(kRingTargetFrames);
    channel.playback.learnedRate = 0.0f;
    channel.playback.owedFrames = 0;
    channel.playback.heldBackFrames = 0;
    channel.playback.owingBlocks = 0.0f;
    channel.playback.micClock = {};
    // readMicBlock caps a block's input at kPullBufferFrames and writes straight into this array,
    // so its size must not fall below that.
    channel.playback.pullBuffer.assign(kPullBufferFrames, 0.0f);
    channel.playback.block.assign(kBlockFrames, 0.0f);
}

// Throws std::bad_alloc; RNNoise's failures and a ring that won't open are returned.
static PrepareFailure prepareOrThrow(LiveMix& mix, const MixRequest& request, uint32_t ringFrames)
{
    const auto micCount = static_cast<int32_t>(request.mics.size());
    mix.playback.mixBus.configure(micCount, request.sound);
    mix.playback.blockPointers.assign(static_cast<size_t>(micCount), nullptr);
    mix.playback.blockLengths.assign(static_cast<size_t>(micCount), 0);
    mix.playback.voiceProbabilities.assign(static_cast<size_t>(micCount), 0.0f);

    if (request.sound.noiseRemoval || request.sound.mixNoiseRemoval) {
        // Checked before anything is sized, because the scratch arrays below take their length
        // from kRnnoiseFrame.
        if (rnnoiseSetupCalls.frameSize() != kRnnoiseFrame) {
            return PrepareFailure::unexpectedFrameSize;
        }
        mix.playback.denoiseScratch.frameSize = kRnnoiseFrame;
        mix.playback.denoiseScratch.in.assign(kRnnoiseFrame, 0.0f);
        mix.playback.denoiseScratch.out.assign(kRnnoiseFrame, 0.0f);
        // Set before the channels exist: the loop below reads it to decide whether each mic's
        // denoiser is prepared.
        mix.micDenoiseActive = request.sound.noiseRemoval;
        if (request.sound.mixNoiseRemoval) {
            if (!mix.playback.mixDenoiser.prepare(kMixDenoiserFifo)) return PrepareFailure::noiseRemovalFailed;
            mix.mixDenoiseActive = true;
        }
    }

    mix.channels.reserve(static_cast<size_t>(micCount));
    // Every channel is made before any is set up, so a failure at a later mic still leaves a full
    // list for releaseLiveMix to walk.
    for (int32_t i = 0; i < micCount; ++i) mix.channels.push_back(std::make_unique<InputChannel>());

    for (int32_t i = 0; i < micCount; ++i) {
        InputChannel& channel = *mix.channels[static_cast<size_t>(i)];
        resetChannel(channel, request.mics[static_cast<size_t>(i)].options);
        if (mix.micDenoiseActive && !channel.playback.denoiser.prepare(kMicDenoiserFifo)) {
            return PrepareFailure::noiseRemovalFailed;
        }
        // The ring works inside this storage instead of allocating its own, so the vector must not
        // be resized or freed while the ring is open.
        channel.ringStorage.assign(ringFrames, 0.0f);
        if (ma_pcm_rb_init(ma_format_f32, kChannels, ringFrames, channel.ringStorage.data(), nullptr,
                           &channel.ring) != MA_SUCCESS) {
            return PrepareFailure::outOfMemory;
        }
        // Set only once the ring has opened; readFromRing and repayOwedFrames read nothing without
        // it, and releaseLiveMix closes only rings that have it.
        channel.ringInitialised = true;
    }
    return PrepareFailure::none;
}

PrepareFailure prepareLiveMix(LiveMix& mix, const MixRequest& request, uint32_t ringFrames)
{
    try {
        return prepareOrThrow(mix, request, ringFrames);
    } catch (const std::bad_alloc&) {
        return PrepareFailure::outOfMemory;
    }
}

// Rings are closed before their channels go, because each ring's storage belongs to its channel.
// The state of Auto-Align, the graph and the record tap is not touched here.
void releaseLiveMix(LiveMix& mix)
{
    for (auto& channel : mix.channels) {
        if (channel->ringInitialised) {
            ma_pcm_rb_uninit(&channel->ring);
            channel->ringInitialised = false;
        }
        channel->playback.denoiser.release();
    }
    while (!mix.channels.empty()) mix.channels.pop_back();  // last to first

    mix.playback.mixDenoiser.release();
    mix.playback.denoiseScratch.in.clear();  // keeps its memory
    mix.playback.denoiseScratch.out.clear();
    mix.mixDenoiseActive = false;
    mix.micDenoiseActive = false;
    // Zero mics empties the automixer's arrays and also restarts the leveller and limiter, so
    // loudness learned in one run doesn't carry into the next.
    mix.playback.mixBus.configure(0, SoundOptions{});
    mix.playback.blockPointers.clear();
    mix.playback.blockLengths.clear();
    mix.playback.voiceProbabilities.clear();
    mix.playback.mixRmsAverage = 0.0f;
    mix.playback.mixPeakHold = 0.0f;
    // With no frames held, the samples still in heldBlock no longer count, so the array itself
    // isn't cleared.
    mix.playback.heldFrames = 0;
    mix.playback.servedFrames = 0;
    mix.playback.outputClock = {};
    mix.outputLossesTold = false;
    mix.onGraph = false;
    mix.playback.lastOutputLossNs.store(0, std::memory_order_relaxed);
    mix.playback.outputRetimedFrames = 0.0;
    mix.playback.lastRetimingNs = 0;
    mix.playback.lastRetimedFrames = 0.0;
    resetOutputBufferSize(mix.playback.outputBuffer);
    mix.meters.level.store(0.0f, std::memory_order_relaxed);
    mix.meters.peak.store(0.0f, std::memory_order_relaxed);
    mix.meters.loudnessDb.store(0.0f, std::memory_order_relaxed);
}
