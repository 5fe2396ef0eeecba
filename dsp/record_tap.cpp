// Runs on the audio thread that renders the mix (the record* functions and the ring's writing side);
// never allocates, locks or waits. makeRecordTap runs on the main thread, the ring's reading side on
// the session writer's thread.
#include "record_tap.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Copies in two parts where the range wraps: with a capacity of 1024, start 1000 and count 100, 24
// samples fill the tail and 76 go to the front. The split covers one wrap only, so count must not
// exceed the room the caller checked.
void SampleRing::write(const float* source, uint64_t count)
{
    // Relaxed is enough, as only the producer stores this count.
    const uint64_t start = written.load(std::memory_order_relaxed);
    const uint64_t offset = start & mask;
    const uint64_t first = std::min(count, capacity() - offset);
    if (source != nullptr) {
        std::memcpy(samples.get() + offset, source, first * sizeof(float));
        std::memcpy(samples.get(), source + first, (count - first) * sizeof(float));
    } else {
        std::fill(samples.get() + offset, samples.get() + offset + first, 0.0f);
        std::fill(samples.get(), samples.get() + (count - first), 0.0f);
    }
    // Stored after the samples, with release, so a consumer whose acquire sees the new count also
    // sees the data under it.
    written.store(start + count, std::memory_order_release);
}

// Returns how many samples it copied, fewer than asked when the ring holds less and 0 when it is
// empty. The count taken stays put, so the producer can't reuse these slots until take().
uint64_t SampleRing::peek(float* destination, uint64_t count) const
{
    const uint64_t start = taken.load(std::memory_order_relaxed);
    const uint64_t available = written.load(std::memory_order_acquire) - start;
    count = std::min(count, available);
    const uint64_t offset = start & mask;
    const uint64_t first = std::min(count, capacity() - offset);
    std::memcpy(destination, samples.get() + offset, first * sizeof(float));
    std::memcpy(destination + first, samples.get(), (count - first) * sizeof(float));
    return count;
}

static void prepareRing(SampleRing& ring, uint64_t frames)
{
    // A power of two lets `& mask` replace a modulo: 1000 frames give a capacity of 1024 and a
    // mask of 1023. The lower bound leaves room for at least one block.
    const uint64_t capacity = std::bit_ceil(std::max<uint64_t>(frames, kBlockFrames));
    ring.samples = std::make_unique<float[]>(capacity);
    ring.mask = capacity - 1;
}

// Allocates everything the audio thread later fills. micCount must match the mix's channels, or
// beginRecordedCall stops the tap at its first call.
std::unique_ptr<RecordTap> makeRecordTap(size_t micCount, uint64_t ringFrames)
{
    auto tap = std::make_unique<RecordTap>();
    for (size_t i = 0; i < micCount; ++i) {
        tap->micRings.push_back(std::make_unique<SampleRing>());
        prepareRing(*tap->micRings.back(), ringFrames);
    }
    prepareRing(tap->mixRing, ringFrames);
    tap->lostAtStart.assign(micCount, 0);
    tap->droppedAtStart.assign(micCount, 0);
    tap->lostAtEnd.assign(micCount, 0);
    tap->droppedAtEnd.assign(micCount, 0);
    tap->lossesSeen.assign(micCount, 0);
    return tap;
}

void armRecordTap(LiveMix& mix, RecordTap& tap)
{
    // Set before the tap is published, so the release below carries the state along with the
    // rings.
    tap.state.store(static_cast<uint32_t>(RecordState::Armed), std::memory_order_relaxed);
    // Release: the audio thread sees the rings made before it sees the tap.
    mix.recordTap.store(&tap, std::memory_order_release);
}

void askRecordTapToStop(RecordTap& tap)
{
    uint32_t state = tap.state.load(std::memory_order_relaxed);
    // The state only moves forward: a failed exchange reloads it, and the loop ends once it reads
    // Stopping or Stopped, so a tap already let go is never set back.
    while (state < static_cast<uint32_t>(RecordState::Stopping) &&
           !tap.state.compare_exchange_weak(state, static_cast<uint32_t>(RecordState::Stopping),
                                            std::memory_order_relaxed)) {
    }
}

static void noteMicCounts(const LiveMix& mix, std::vector<uint64_t>& lost, std::vector<uint64_t>& dropped)
{
    // Bounded by both sizes, because stopTap also comes here when the tap and the mix differ in
    // their number of mics.
    for (size_t i = 0; i < mix.channels.size() && i < lost.size(); ++i) {
        lost[i] = mix.channels[i]->published.lostFrames.load(std::memory_order_relaxed);
        dropped[i] = mix.channels[i]->published.droppedFrames.load(std::memory_order_relaxed);
    }
}

void letGoOfRecordTap(LiveMix& mix, RecordTap& tap)
{
    RecordTap* expected = &tap;
    // Clears the mix's pointer only if it still names this tap; another tap armed since stays.
    mix.recordTap.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
    // If the audio thread has already answered, its end counts stand and aren't taken again.
    if (tap.state.load(std::memory_order_acquire) == static_cast<uint32_t>(RecordState::Stopped)) return;
    noteMicCounts(mix, tap.lostAtEnd, tap.droppedAtEnd);
    tap.state.store(static_cast<uint32_t>(RecordState::Stopped), std::memory_order_release);
}

// The audio thread's last touch of the tap: the mix forgets it first, so no later call reaches it.
static void stopTap(LiveMix& mix, RecordTap& tap)
{
    for (auto& channel : mix.channels) channel->playback.recordRing = nullptr;
    mix.recordTap.store(nullptr, std::memory_order_relaxed);
    noteMicCounts(mix, tap.lostAtEnd, tap.droppedAtEnd);
    // Comes last: whoever reads Stopped with acquire sees the end counts and every sample written.
    tap.state.store(static_cast<uint32_t>(RecordState::Stopped), std::memory_order_release);
}

// Checked for the whole call before any block is written. Room can only grow until then, so the
// answer holds for every block of the call.
static bool everyRingHasRoom(const RecordTap& tap, uint32_t frameCount)
{
    if (tap.mixRing.room() < frameCount) return false;
    return std::all_of(tap.micRings.begin(), tap.micRings.end(),
                       [&](const auto& ring) { return ring->room() >= frameCount; });
}

// On null no mic has a ring, so recordMicBlock does nothing for the call and endRecordedCall
// returns at once.
RecordTap* beginRecordedCall(LiveMix& mix, uint32_t frameCount)
{
    RecordTap* tap = mix.recordTap.load(std::memory_order_acquire);
    if (tap == nullptr) return nullptr;
    const auto state = static_cast<RecordState>(tap->state.load(std::memory_order_relaxed));
    if (state == RecordState::Stopping || state == RecordState::Stopped || tap->micRings.size() != mix.channels.size()) {
        stopTap(mix, *tap);
        return nullptr;
    }
    if (state == RecordState::Armed) {
        // Only from Armed: a stop asked meanwhile stays asked, and is answered at the next call.
        auto armed = static_cast<uint32_t>(RecordState::Armed);
        if (!tap->state.compare_exchange_strong(armed, static_cast<uint32_t>(RecordState::Recording),
                                                std::memory_order_relaxed)) {
            return nullptr;
        }
        // The baseline: losses from before the recording are neither listed nor counted as its
        // own.
        noteMicCounts(mix, tap->lostAtStart, tap->droppedAtStart);
        for (size_t i = 0; i < mix.channels.size(); ++i) tap->lossesSeen[i] = tap->lostAtStart[i] + tap->droppedAtStart[i];
    }
    // Overflow sticks: even if the reader frees room later, no further call is written, since a
    // gap would shift all that follows off the mix's timeline.
    if (tap->overflowed.load(std::memory_order_relaxed) || !everyRingHasRoom(*tap, frameCount)) {
        // The writer ends the recording; until it asks, the call's frames are only counted.
        tap->overflowed.store(true, std::memory_order_relaxed);
        tap->droppedFrames.fetch_add(frameCount, std::memory_order_relaxed);
        return nullptr;
    }
    for (size_t i = 0; i < mix.channels.size(); ++i) mix.channels[i]->playback.recordRing = tap->micRings[i].get();
    return tap;
}

// Writes n frames whatever the mic gave, which keeps the tracks level: 470 produced of 480 become
// 470 samples and 10 zeros, and an unprimed mic passes 0 and gets 480 zeros. produced must not
// exceed n.
void recordMicBlock(InputChannel& channel, const float* samples, uint32_t produced, uint32_t n)
{
    SampleRing* ring = channel.playback.recordRing;
    if (ring == nullptr) return;
    if (produced > 0) ring->write(samples, produced);
    if (produced < n) ring->write(nullptr, n - produced);
}

// A mic whose lost or dropped count moved during the call lost frames in its blocks.
static void noteLosses(const LiveMix& mix, RecordTap& tap)
{
    // Read before endRecordedCall adds this call's frames, so it is the call's start.
    const uint64_t atFrame = tap.recordedFrames.load(std::memory_order_relaxed);
    for (size_t i = 0; i < mix.channels.size(); ++i) {
        const MicPublished& published = mix.channels[i]->published;
        const uint64_t now = published.lostFrames.load(std::memory_order_relaxed) +
                             published.droppedFrames.load(std::memory_order_relaxed);
        if (now <= tap.lossesSeen[i]) continue;
        const uint32_t count = tap.lossCount.load(std::memory_order_relaxed);
        if (count < kMaxRecordedLosses) {
            tap.losses[count] = {atFrame, static_cast<uint32_t>(i), static_cast<uint32_t>(now - tap.lossesSeen[i])};
            // The entry is filled first, so a reader that acquires the count can read every entry
            // below it.
            tap.lossCount.store(count + 1, std::memory_order_release);
        } else {
            tap.lossesNotListed.fetch_add(1, std::memory_order_relaxed);
        }
        // Moved on even when the list is full, so the next call counts only new losses: 100 seen
        // and 148 now is a loss of 48, once.
        tap.lossesSeen[i] = now;
    }
}

void endRecordedCall(LiveMix& mix, RecordTap* tap, const float* output, uint32_t frameCount)
{
    if (tap == nullptr) return;
    for (auto& channel : mix.channels) channel->playback.recordRing = nullptr;
    noteLosses(mix, *tap);
    tap->mixRing.write(output, frameCount);
    // Advanced after the mic rings and the mix ring hold the call, so a reader that acquires this
    // count finds that many frames written to each.
    tap->recordedFrames.fetch_add(frameCount, std::memory_order_release);
}
