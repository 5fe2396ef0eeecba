// Runs on each capture device's thread; never allocates, locks or waits.
#include "capture_path.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int64_t kOneDeliveryNs = 1'000'000;
}  // namespace

// Callbacks that follow each other within a millisecond carry one delivery of the server's, which
// the back end hands over a piece of its buffer at a time. The typical size is the median of the last deliveries: a short one, or one that
// came late and doubled, isn't the usual size.
static void noteDeliverySize(InputChannel& channel, uint32_t frameCount, int64_t nowNs)
{
    const int64_t previousNs = channel.capture.lastDeliveryNs.load(std::memory_order_relaxed);
    const bool sameDelivery = nowNs != 0 && previousNs != 0 && nowNs - previousNs < kOneDeliveryNs;
    const uint32_t previousFrames = channel.capture.currentDeliveryFrames;
    if (!sameDelivery && previousFrames > 0) {
        auto& recent = channel.capture.recentDeliveryFrames;
        recent[channel.capture.deliveriesSeen % recent.size()] = previousFrames;
        ++channel.capture.deliveriesSeen;
        const size_t kept = std::min<size_t>(channel.capture.deliveriesSeen, recent.size());
        std::array<uint32_t, kDeliveriesForTypical> sorted = recent;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(kept / 2);
        std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(kept));
        channel.capture.typicalDeliveryFrames.store(static_cast<float>(*middle), std::memory_order_release);
    }
    channel.capture.currentDeliveryFrames = sameDelivery ? previousFrames + frameCount : frameCount;
}

// The ring grants whole frames up to its free space and never past its end, so a write can take
// two regions; what finds no room is dropped and counted, never waited for.
void writeCapture(InputChannel& channel, const float* input, uint32_t frameCount, int64_t nowNs)
{
    if (input == nullptr) return;

    // Odd while the ring and the delivery's count and time disagree; only this thread writes the
    // sequence. The stores below release, so a reader that sees one of them sees the odd count too.
    const uint32_t sequence = channel.capture.deliverySequence.load(std::memory_order_relaxed);
    channel.capture.deliverySequence.store(sequence + 1, std::memory_order_relaxed);

    const float gain = channel.boostGain;
    uint32_t written = 0;
    while (written < frameCount && channel.ringInitialised) {
        ma_uint32 frames = frameCount - written;
        void* region = nullptr;
        if (ma_pcm_rb_acquire_write(&channel.ring, &frames, &region) != MA_SUCCESS || frames == 0) break;

        auto* destination = static_cast<float*>(region);
        const float* source = input + written;
        if (gain == 1.0f) {
            std::memcpy(destination, source, frames * sizeof(float));
        } else {
            for (ma_uint32 i = 0; i < frames; ++i) destination[i] = source[i] * gain;
        }
        ma_pcm_rb_commit_write(&channel.ring, frames);
        written += frames;
    }
    if (written < frameCount) {
        channel.published.droppedFrames.fetch_add(frameCount - written, std::memory_order_relaxed);
    }
    noteDeliverySize(channel, frameCount, nowNs);
    const uint64_t delivered = channel.capture.deliveredFrames.load(std::memory_order_relaxed) + frameCount;
    channel.capture.deliveredFrames.store(delivered, std::memory_order_release);
    channel.capture.lastDeliveryNs.store(nowNs, std::memory_order_release);
    channel.capture.deliverySequence.store(sequence + 2, std::memory_order_release);
}
