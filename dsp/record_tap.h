// Runs on the audio thread that renders the mix (the tap's record* functions); never allocates,
// locks or waits. makeRecordTap and the ring's reading side run elsewhere: the tap is made on the
// main thread, its rings are drained by the session writer's own thread.
//
// While a session records, every mic's block as the mix read it (after its boost, alignment delay
// and rate correction, before DC and noise removal) and every rendered frame of the mix go into
// lock-free single-producer rings, call for call of renderMixedBlocks, so every stream stays on the
// mix's timeline. A call whose frames some ring has no room for is dropped from every ring and ends
// the recording: what was recorded stays lined up, and the drop is counted.
#pragma once

#include "live_mix.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// One producer, one consumer; capacity a power of two. The counts only grow.
struct SampleRing {
    std::unique_ptr<float[]> samples;
    uint64_t mask = 0;
    std::atomic<uint64_t> written{0};  // by the producer (release)
    std::atomic<uint64_t> taken{0};    // by the consumer (release)

    uint64_t capacity() const { return mask + 1; }
    // Producer: room now (it only grows until the producer writes).
    uint64_t room() const { return capacity() - (written.load(std::memory_order_relaxed) - taken.load(std::memory_order_acquire)); }
    // Producer: writes count samples (null: zeros); the caller checked the room.
    void write(const float* source, uint64_t count);
    // Consumer: copies up to `count` held samples into destination without taking them.
    uint64_t peek(float* destination, uint64_t count) const;
    void take(uint64_t count) { taken.fetch_add(count, std::memory_order_release); }
    uint64_t held() const { return written.load(std::memory_order_acquire) - taken.load(std::memory_order_relaxed); }
};

// Where a mic lost or dropped frames while recording: its track and the mix hold silence there.
struct RecordedLoss {
    uint64_t atFrame = 0;  // the start of the call in which it happened, in the session's frames
    uint32_t mic = 0;
    uint32_t frames = 0;
};
inline constexpr size_t kMaxRecordedLosses = 1024;

enum class RecordState : uint32_t {
    Armed = 0,      // made; the audio thread starts at its next call
    Recording = 1,  // the audio thread writes every call
    Stopping = 2,   // asked to stop; the audio thread stops at its next call
    Stopped = 3,    // the audio thread let go of the tap for good (release: every write is visible)
};

struct RecordTap {
    std::vector<std::unique_ptr<SampleRing>> micRings;  // in the mix's mic order
    SampleRing mixRing;
    std::atomic<uint32_t> state{static_cast<uint32_t>(RecordState::Armed)};
    std::atomic<uint64_t> recordedFrames{0};  // mix frames written to every ring
    std::atomic<uint64_t> droppedFrames{0};   // frames no ring took: the rings were full
    // Each mic's lost and dropped counts when the recording began (the audio thread's view), so the
    // session can say what was lost while it recorded.
    std::vector<uint64_t> lostAtStart;
    std::vector<uint64_t> droppedAtStart;
    std::vector<uint64_t> lostAtEnd;  // likewise when it let go of the tap (before Stopped)
    std::vector<uint64_t> droppedAtEnd;
    std::atomic<bool> overflowed{false};
    // The first kMaxRecordedLosses losses, written once each by the audio thread (release on the
    // count), and how many more there were.
    std::array<RecordedLoss, kMaxRecordedLosses> losses{};
    std::atomic<uint32_t> lossCount{0};
    std::atomic<uint64_t> lossesNotListed{0};
    std::vector<uint64_t> lossesSeen;  // the audio thread's: each mic's lost and dropped frames so far
};

// Main thread: a tap for micCount mics whose rings hold ringFrames each (rounded up to a power of two).
std::unique_ptr<RecordTap> makeRecordTap(size_t micCount, uint64_t ringFrames);

// Main thread: hands the tap to the mix's audio thread (which starts at its next call) and asks it
// back. The audio thread answers by setting Stopped; where no audio thread runs any more (the mix's
// devices stopped), letGoOfRecordTap does it in its place.
void armRecordTap(LiveMix& mix, RecordTap& tap);
void askRecordTapToStop(RecordTap& tap);
void letGoOfRecordTap(LiveMix& mix, RecordTap& tap);

// Audio thread, in renderMixedBlocks: at the call's start (the tap for its blocks, or null), each
// mic's block (readMicBlock: `produced` samples of n, the rest heard as silence) and the call's
// rendered mix at its end.
RecordTap* beginRecordedCall(LiveMix& mix, uint32_t frameCount);
void recordMicBlock(InputChannel& channel, const float* samples, uint32_t produced, uint32_t n);
void endRecordedCall(LiveMix& mix, RecordTap* tap, const float* output, uint32_t frameCount);
