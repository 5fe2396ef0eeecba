// Runs on the output device's thread; never allocates, locks or waits.
#include "audio_format.h"
#include "playback_path.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr uint32_t kOverfillAboveDelay = 5760;  // 4320 frames (90 ms) above the target
constexpr float kFillSmoothing = 0.02f;
constexpr float kRatePerFrame = 0.00001f;       // 10 ppm faster per frame above the target
constexpr float kMaxRateCorrection = 0.005f;    // ±5000 ppm

uint32_t ringFrames(InputChannel& channel)
{
    return channel.ringInitialised ? ma_pcm_rb_available_read(&channel.ring) : 0;
}

// Frames waiting for the output: the ring plus what the mic's Denoiser holds, and where the mic
// stands since its last delivery.
uint32_t bufferedFrames(InputChannel& channel, uint32_t inRing, int32_t sinceDelivery)
{
    const int64_t frames = int64_t(inRing) + int64_t(channel.denoiser.inFifo.fill) +
                           int64_t(channel.denoiser.outFifo.fill) + sinceDelivery;
    return static_cast<uint32_t>(std::max<int64_t>(frames, 0));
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

// How far the mic's stream has moved on since its last delivery, in frames, less half a usual
// delivery. Counted into the fill, it makes the fill read the same whether a delivery landed just
// before this callback or just after it, or came late and then doubled; the plain count jumps by a
// whole delivery on those, and the rate control would chase the jumps, moving the mic's delay by
// milliseconds and mics that hear one sound apart. The half keeps the fill's mean where the plain
// count has it.
int32_t sinceDelivery(int64_t nowNs, int64_t deliveredNs, float typicalFrames)
{
    if (nowNs == 0 || deliveredNs == 0 || typicalFrames <= 0.0f) return 0;
    const double typical = static_cast<double>(typicalFrames);
    const double elapsed = static_cast<double>(nowNs - deliveredNs) * kSampleRate / 1e9;
    const double recorded = std::clamp(elapsed, 0.0, 2.0 * typical);
    return static_cast<int32_t>(std::lround(recorded - 0.5 * typical));
}

struct RingReading {
    uint32_t frames = 0;
    int32_t sinceDelivery = 0;
};

// The ring's frames and the last delivery's time, read as one (the capture callback writes both
// inside an odd sequence). A reading that keeps colliding with writes goes without the time.
RingReading readRing(InputChannel& channel, int64_t nowNs)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t before = channel.deliverySequence.load(std::memory_order_acquire);
        const uint32_t frames = ringFrames(channel);
        const int64_t deliveredNs = channel.lastDeliveryNs.load(std::memory_order_acquire);
        const float typicalFrames = channel.typicalDeliveryFrames.load(std::memory_order_acquire);
        if (before % 2 == 0 && channel.deliverySequence.load(std::memory_order_relaxed) == before)
            return {frames, sinceDelivery(nowNs, deliveredNs, typicalFrames)};
    }
    return {ringFrames(channel), 0};
}

void resetResampler(InputChannel& channel)
{
    channel.history = {};
    channel.readPhase = 3.0;
}

}  // namespace

void updateFillLevel(InputChannel& channel, int64_t nowNs, uint32_t servedBefore)
{
    const uint32_t alignDelay = channel.alignDelaySamples.load(std::memory_order_relaxed);
    const uint32_t target = alignDelay + kRingTargetFrames;
    const RingReading reading = readRing(channel, nowNs);
    const int32_t recordedSince = reading.sinceDelivery + static_cast<int32_t>(servedBefore);
    const uint32_t inRing = reading.frames;
    uint32_t buffered = bufferedFrames(channel, inRing, recordedSince);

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
            buffered = bufferedFrames(channel, ringFrames(channel), recordedSince);
        } else {
            channel.fillAverage += (static_cast<float>(buffered) - channel.fillAverage) * kFillSmoothing;
        }
    } else if (buffered >= target) {
        // Whatever piled up while priming would only add latency; it was never heard, so not counted.
        discardFromRing(channel, buffered - target);
        channel.primed = true;
        channel.fillAverage = static_cast<float>(target);
        buffered = bufferedFrames(channel, ringFrames(channel), recordedSince);
    }

    const float correction = std::clamp((channel.fillAverage - static_cast<float>(target)) * kRatePerFrame,
                                        -kMaxRateCorrection, kMaxRateCorrection);
    channel.rateRatio = 1.0f + correction;
    channel.bufferMs.store(static_cast<float>(buffered) * 1000.0f / static_cast<float>(kSampleRate),
                           std::memory_order_relaxed);
    channel.driftPpm.store(correction * 1000000.0f, std::memory_order_relaxed);
}
