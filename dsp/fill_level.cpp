// Runs on the output device's thread; never allocates, locks or waits.
#include "audio_format.h"
#include "playback_path.h"

#include <algorithm>

namespace {

constexpr uint32_t kOverfillAboveDelay = 5760;  // 4320 frames (90 ms) above the target
constexpr float kFillSmoothing = 0.02f;
constexpr float kRatePerFrame = 0.00001f;       // 10 ppm faster per frame above the target
constexpr float kMaxRateCorrection = 0.005f;    // ±5000 ppm

uint32_t ringFrames(InputChannel& channel)
{
    return channel.ringInitialised ? ma_pcm_rb_available_read(&channel.ring) : 0;
}

// Frames waiting for the output: the ring plus what the mic's Denoiser holds.
uint32_t bufferedFrames(InputChannel& channel, uint32_t inRing)
{
    return inRing + static_cast<uint32_t>(channel.denoiser.inFifo.fill + channel.denoiser.outFifo.fill);
}

// Skips up to `count` frames of the ring without copying them; returns how many went.
uint32_t discardFromRing(InputChannel& channel, uint32_t count)
{
    uint32_t discarded = 0;
    while (discarded < count && channel.ringInitialised) {
        ma_uint32 frames = count - discarded;
        void* region = nullptr;
        if (ma_pcm_rb_acquire_read(&channel.ring, &frames, &region) != MA_SUCCESS || frames == 0) break;
        ma_pcm_rb_commit_read(&channel.ring, frames);
        discarded += frames;
    }
    return discarded;
}

void resetResampler(InputChannel& channel)
{
    channel.history = {};
    channel.readPhase = 3.0;
}

}  // namespace

void updateFillLevel(InputChannel& channel)
{
    const uint32_t alignDelay = channel.alignDelaySamples.load(std::memory_order_relaxed);
    const uint32_t target = alignDelay + kRingTargetFrames;
    const uint32_t inRing = ringFrames(channel);
    uint32_t buffered = bufferedFrames(channel, inRing);

    if (channel.primed) {
        if (inRing == 0) {
            // Underrun: silent until primed again, and the stale resampler and FIFO contents go.
            channel.primed = false;
            channel.underruns.fetch_add(1, std::memory_order_relaxed);
            resetResampler(channel);
            channel.fillAverage = static_cast<float>(target);
            channel.denoiser.inFifo.clear();
            channel.denoiser.outFifo.clear();
        } else if (buffered > alignDelay + kOverfillAboveDelay) {
            // Too far ahead for the rate correction to catch up in reasonable time: jump back.
            const uint32_t discarded = discardFromRing(channel, buffered - target);
            channel.droppedFrames.fetch_add(discarded, std::memory_order_relaxed);
            channel.fillAverage = static_cast<float>(target);
            buffered = bufferedFrames(channel, ringFrames(channel));
        } else {
            channel.fillAverage += (static_cast<float>(buffered) - channel.fillAverage) * kFillSmoothing;
        }
    } else if (buffered >= target) {
        // Whatever piled up while priming would only add latency; it was never heard, so not counted.
        discardFromRing(channel, buffered - target);
        channel.primed = true;
        channel.fillAverage = static_cast<float>(target);
        buffered = bufferedFrames(channel, ringFrames(channel));
    }

    const float correction = std::clamp((channel.fillAverage - static_cast<float>(target)) * kRatePerFrame,
                                        -kMaxRateCorrection, kMaxRateCorrection);
    channel.rateRatio = 1.0f + correction;
    channel.bufferMs.store(static_cast<float>(buffered) * 1000.0f / static_cast<float>(kSampleRate),
                           std::memory_order_relaxed);
    channel.driftPpm.store(correction * 1000000.0f, std::memory_order_relaxed);
}
