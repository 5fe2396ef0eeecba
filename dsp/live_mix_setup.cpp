// Main thread only: sizing and freeing a live mix. Nothing here runs on an audio thread.
#include "live_mix_setup.h"

#include "alignment_delay.h"
#include "audio_format.h"
#include "dsp_texts.h"

#include <cmath>
#include <new>

float boostGainForDb(int32_t boostDb)
{
    if (boostDb == 0) return 1.0f;
    return std::pow(10.0f, static_cast<float>(boostDb) / 20.0f);
}

static void resetChannel(InputChannel& channel, AudioEngine* engine, const MicOptions& options)
{
    channel.engine = engine;
    channel.boostGain = boostGainForDb(options.boostDb);
    channel.alignDelaySamples.store(alignFramesForMs(options.alignMs), std::memory_order_relaxed);
    channel.primed = false;
    channel.history = {};
    channel.readPhase = kStartReadPhase;
    channel.fillAverage = static_cast<float>(kRingTargetFrames);
    channel.rateRatio = 1.0f;
    channel.heldTo = static_cast<float>(kRingTargetFrames);
    channel.learnedRate = 0.0f;
    channel.owedFrames = 0;
    channel.heldBackFrames = 0;
    channel.owingBlocks = 0.0f;
    channel.micClock = {};
    channel.pullBuffer.assign(kPullBufferFrames, 0.0f);
    channel.block.assign(kBlockFrames, 0.0f);
}

// Throws std::bad_alloc; false with errorText for RNNoise failures.
static bool prepareOrThrow(LiveMix& mix, const MixRequest& request, AudioEngine* engine,
                           std::string& errorText)
{
    const auto micCount = static_cast<int32_t>(request.mics.size());
    mix.mixBus.configure(micCount, request.sound);
    mix.blockPointers.assign(static_cast<size_t>(micCount), nullptr);
    mix.blockLengths.assign(static_cast<size_t>(micCount), 0);
    mix.voiceProbabilities.assign(static_cast<size_t>(micCount), 0.0f);

    if (request.sound.noiseRemoval || request.sound.mixNoiseRemoval) {
        if (rnnoiseSetupCalls.frameSize() != kRnnoiseFrame) {
            errorText = dsp_texts::kUnexpectedFrameSize;
            return false;
        }
        mix.denoiseFrameSize = kRnnoiseFrame;
        mix.denoiseScratchIn.assign(kRnnoiseFrame, 0.0f);
        mix.denoiseScratchOut.assign(kRnnoiseFrame, 0.0f);
        mix.micDenoiseActive = request.sound.noiseRemoval;
        if (request.sound.mixNoiseRemoval) {
            if (!mix.mixDenoiser.prepare(kMixDenoiserFifo)) {
                errorText = dsp_texts::kNoiseRemovalFailed;
                return false;
            }
            mix.mixDenoiseActive = true;
        }
    }

    mix.channels.reserve(static_cast<size_t>(micCount));
    for (int32_t i = 0; i < micCount; ++i) mix.channels.push_back(std::make_unique<InputChannel>());
    mix.deviceLost.store(false, std::memory_order_relaxed);

    for (int32_t i = 0; i < micCount; ++i) {
        InputChannel& channel = *mix.channels[static_cast<size_t>(i)];
        resetChannel(channel, engine, request.mics[static_cast<size_t>(i)].options);
        if (mix.micDenoiseActive && !channel.denoiser.prepare(kMicDenoiserFifo)) {
            errorText = dsp_texts::kNoiseRemovalFailed;
            return false;
        }
        channel.ringStorage.assign(kRingFrames, 0.0f);
        if (ma_pcm_rb_init(ma_format_f32, kChannels, kRingFrames, channel.ringStorage.data(), nullptr,
                           &channel.ring) != MA_SUCCESS) {
            errorText = dsp_texts::kOutOfMemory;
            return false;
        }
        channel.ringInitialised = true;
    }
    return true;
}

bool prepareLiveMix(LiveMix& mix, const MixRequest& request, AudioEngine* engine, std::string& errorText)
{
    try {
        return prepareOrThrow(mix, request, engine, errorText);
    } catch (const std::bad_alloc&) {
        errorText = dsp_texts::kOutOfMemory;
        return false;
    }
}

void releaseLiveMix(LiveMix& mix)
{
    for (auto& channel : mix.channels) {
        if (channel->ringInitialised) {
            ma_pcm_rb_uninit(&channel->ring);
            channel->ringInitialised = false;
        }
        channel->denoiser.release();
    }
    while (!mix.channels.empty()) mix.channels.pop_back();  // last to first

    mix.mixDenoiser.release();
    mix.denoiseScratchIn.clear();  // keeps its memory
    mix.denoiseScratchOut.clear();
    mix.mixDenoiseActive = false;
    mix.micDenoiseActive = false;
    mix.mixBus.configure(0, SoundOptions{});
    mix.blockPointers.clear();
    mix.blockLengths.clear();
    mix.voiceProbabilities.clear();
    mix.mixRmsAverage = 0.0f;
    mix.mixPeakHold = 0.0f;
    mix.heldFrames = 0;
    mix.servedFrames = 0;
    mix.outputClock = {};
    mix.outputLossesTold = false;
    mix.lastOutputLossNs.store(0, std::memory_order_relaxed);
    mix.outputRetimedFrames = 0.0;
    mix.lastRetimingNs = 0;
    mix.lastRetimedFrames = 0.0;
    resetOutputBufferSize(mix.outputBuffer);
    mix.meters.level.store(0.0f, std::memory_order_relaxed);
    mix.meters.peak.store(0.0f, std::memory_order_relaxed);
    mix.meters.loudnessDb.store(0.0f, std::memory_order_relaxed);
}
