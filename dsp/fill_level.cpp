// Runs on the output device's thread; never allocates, locks or waits.
#include "audio_format.h"
#include "playback_path.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kOverfillAboveDelay = 5760;  // 4320 frames (90 ms) above the target
constexpr float kMaxRateCorrection = 0.005f;    // ±5000 ppm
// Deliveries come in bursts: a callback late, then two at once, on either side. The fill seen at
// each callback swings by one or two whole blocks (10-20 ms) every few seconds with no clock
// drifting at all, so the control is slow enough to ride that out: it smooths over 4 s, reads
// 0.5 ppm faster per frame above the target within a block of it, and learns a lasting clock
// difference within a few minutes, which brings the fill back to its target however far the
// clocks differ. (A faster control chases each burst with thousands of ppm, moving the mic's delay
// by milliseconds within a second.) Smoothed, the swings stay within a block; a fill further off
// is a clock far from the output's, met at 10 ppm per frame until the learning catches up.
constexpr float kFillSmoothing = 0.0025f;
constexpr float kRatePerFrame = 0.0000005f;
constexpr float kCalmFrames = static_cast<float>(kBlockFrames);
constexpr float kRatePerFrameBeyondCalm = 0.0000095f;  // 10 ppm per frame in all
constexpr float kDriftLearning = 0.00000000025f;  // per callback, per frame off target
// A new alignment is no error to be smoothed away: the target walks to it at 4000 ppm (30 ms in
// 7.5 s) and reading follows it directly, leaving the control 1000 ppm of its own within the limit.
constexpr float kTargetStepPerCallback = 0.004f * static_cast<float>(kBlockFrames);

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

float steeringFor(float framesOffTarget)
{
    const float beyondCalm = std::max(std::fabs(framesOffTarget) - kCalmFrames, 0.0f);
    return framesOffTarget * kRatePerFrame + std::copysign(beyondCalm, framesOffTarget) * kRatePerFrameBeyondCalm;
}

// The fill is at the target (priming, a jump back, an underrun). What the control learned of the
// clocks stays: they didn't change.
void settleAt(InputChannel& channel, uint32_t target)
{
    channel.fillAverage = static_cast<float>(target);
    channel.fillTarget = static_cast<float>(target);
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
    float targetStep = 0.0f;

    if (channel.primed) {
        if (inRing == 0) {
            // Underrun: silent until primed again, and the stale resampler and FIFO contents go.
            channel.primed = false;
            channel.underruns.fetch_add(1, std::memory_order_relaxed);
            resetResampler(channel);
            settleAt(channel, target);
            channel.denoiser.inFifo.clear();
            channel.denoiser.outFifo.clear();
        } else if (buffered > alignDelay + kOverfillAboveDelay) {
            // Too far ahead for the rate correction to catch up in reasonable time: jump back.
            const uint32_t discarded = discardFromRing(channel, buffered - target);
            channel.droppedFrames.fetch_add(discarded, std::memory_order_relaxed);
            settleAt(channel, target);
            buffered = bufferedFrames(channel, ringFrames(channel));
        } else {
            targetStep = std::clamp(static_cast<float>(target) - channel.fillTarget, -kTargetStepPerCallback,
                                    kTargetStepPerCallback);
            channel.fillTarget += targetStep;
            // The fill moves with the target by design; only what is left over is smoothed.
            channel.fillAverage += targetStep;
            channel.fillAverage += (static_cast<float>(buffered) - channel.fillAverage) * kFillSmoothing;
            const float error = channel.fillAverage - channel.fillTarget;
            channel.learnedDrift = std::clamp(channel.learnedDrift + error * kDriftLearning, -kMaxRateCorrection,
                                              kMaxRateCorrection);
        }
    } else if (buffered >= target) {
        // Whatever piled up while priming would only add latency; it was never heard, so not counted.
        discardFromRing(channel, buffered - target);
        channel.primed = true;
        settleAt(channel, target);
        buffered = bufferedFrames(channel, ringFrames(channel));
    }

    // Reading slower by the target's step adds that many frames to the fill.
    const float steering = steeringFor(channel.fillAverage - channel.fillTarget) + channel.learnedDrift -
                           targetStep / static_cast<float>(kBlockFrames);
    const float correction = std::clamp(steering, -kMaxRateCorrection, kMaxRateCorrection);
    channel.rateRatio = 1.0f + correction;
    channel.bufferMs.store(static_cast<float>(buffered) * 1000.0f / static_cast<float>(kSampleRate),
                           std::memory_order_relaxed);
    channel.driftPpm.store(correction * 1000000.0f, std::memory_order_relaxed);
}
