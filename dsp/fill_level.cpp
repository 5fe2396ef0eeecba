// Runs on the output device's thread; never allocates, locks or waits.
#include "fill_level.h"

#include "audio_format.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr uint32_t kOverfillAboveDelay = 5760;  // 4320 frames (90 ms) above the target
constexpr float kFillSmoothing = 0.02f;
// The read rate: proportional to the smoothed fill's distance from where it should be, plus the
// clocks' difference, learned from that distance over time (an integral): a loop of about 0.05 Hz
// that settles within seconds with little overshoot, and whose correction, once learned, is the
// clocks' true difference rather than what a standing distance would need.
constexpr float kRatePerFrame = 0.00001f;      // 10 ppm faster per frame above
constexpr float kLearnPerFrame = 0.00000002f;  // per block
constexpr float kMaxRateCorrection = 0.005f;   // ±5000 ppm
// A new target (an alignment) or a fill that jumped all the same is walked to at a set speed: the
// point the fill is held to moves there, and the rate that takes is given outright, so the loop
// neither chases the jump nor learns a false clock difference from it. (A stream whose place
// moved doesn't make the fill jump: the mic keeps its place by frames skipped or held back.)
constexpr float kJumpFrames = 96.0f;  // 2 ms
constexpr float kWalkPerBlock = 0.004f * kBlockFrames;  // 4000 ppm
// A mic that owes more than the ring could ever make up is gone; one that owes again and again
// is truly behind, its data never in time. Either primes again. A stall's aftermath owes for a few
// blocks (up to 8 after 100 ms), a stream that dropped its recording until its clock sees it (5 to 20).
constexpr uint32_t kMaxOwedFrames = kRingFrames - kRingTargetFrames - kMaxAlignDelayFrames;  // 100 ms
constexpr uint32_t kOwingFrames = 48;  // less is a server's scheduling scatter, not a mic behind
constexpr float kOwingMemory = 0.998f;  // blocks owing, counted over the last five seconds or so
constexpr float kMaxOwingBlocks = 30.0f;
constexpr int64_t kStaleDeliveryNs = 100'000'000;
constexpr int kReadAttempts = 64;

uint32_t ringFrames(InputChannel& channel)
{
    return channel.ringInitialised ? ma_pcm_rb_available_read(&channel.ring) : 0;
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

struct MicReading {
    uint32_t inRing = 0;
    uint64_t delivered = 0;
    int64_t deliveredNs = 0;
    float typicalDelivery = 0.0f;
};

// The ring's frames and the last delivery's count and time, read as one (the capture callback
// writes them inside an odd sequence, for the time of a copy). False when every attempt collided
// with a write: a capture thread preempted mid-write holds the sequence odd for as long.
bool readMic(InputChannel& channel, MicReading& reading)
{
    reading.typicalDelivery = channel.capture.typicalDeliveryFrames.load(std::memory_order_acquire);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const uint32_t before = channel.capture.deliverySequence.load(std::memory_order_acquire);
        reading.inRing = ringFrames(channel);
        reading.delivered = channel.capture.deliveredFrames.load(std::memory_order_acquire);
        reading.deliveredNs = channel.capture.lastDeliveryNs.load(std::memory_order_acquire);
        if (before % 2 == 0 && channel.capture.deliverySequence.load(std::memory_order_relaxed) == before) return true;
    }
    return false;
}

uint32_t heldByDenoiser(const InputChannel& channel)
{
    return static_cast<uint32_t>(channel.playback.denoiser.inFifo.fill + channel.playback.denoiser.outFifo.fill);
}

// Frames between what the mic records and what the block plays, at one moment on the monotonic
// clock: what the ring and the Denoiser hold, plus what the mic has recorded but not yet handed
// over, less how far the output is behind its own schedule and what the mic owes. Both streams'
// places come from their clocks, not from when their reports happened to arrive, so a stall that
// holds everything up, or a burst of deliveries, leaves it where it was. Half a usual delivery
// less (deliveryAllowance once primed): the ring holds, on average, what the target says, and its
// lowest point, just before a delivery, leaves room for the server's larger pieces. Offline (no
// time) it is the frames held.
double fillFrames(InputChannel& channel, const MicReading& reading, const BlockTiming& timing)
{
    const int64_t nowNs = timing.nowNs;
    const bool timed = nowNs != 0 && reading.delivered != 0;
    // A delivery long past says nothing of where a mic that fell silent stands now: the clock goes
    // on from what it knew, or, priming again, waits for the mic to speak.
    if (timed && nowNs - reading.deliveredNs < kStaleDeliveryNs) {
        const double moved =
            channel.playback.micClock.report(reading.deliveredNs, static_cast<double>(reading.delivered));
        if (moved != 0.0) {
            moveMicPlace(channel, moved);
            channel.playback.lastMoveNs = nowNs;
            channel.playback.lastMoveFrames = moved;
        }
    }
    const double held = static_cast<double>(reading.inRing) + heldByDenoiser(channel) +
                        channel.playback.heldBackFrames - timing.outputLagFrames - channel.playback.owedFrames;
    if (!timed || !channel.playback.micClock.started()) return held;
    const double notDelivered = channel.playback.micClock.framesAt(nowNs) - static_cast<double>(reading.delivered);
    const float allowance =
        channel.playback.primed ? channel.playback.deliveryAllowance : 0.5f * reading.typicalDelivery;
    return held + notDelivered - static_cast<double>(allowance);
}

uint32_t wholeFrames(double frames)
{
    return static_cast<uint32_t>(std::lround(std::min(frames, static_cast<double>(kRingFrames))));
}

void restartPriming(InputChannel& channel)
{
    channel.playback.primed = false;
    channel.playback.history = {};
    channel.playback.readPhase = kStartReadPhase;
    channel.playback.owedFrames = 0;
    channel.playback.heldBackFrames = 0;
    channel.playback.owingBlocks = 0.0f;
    channel.playback.micClock = {};
    channel.playback.lastMoveNs = 0;
    channel.playback.denoiser.inFifo.clear();
    channel.playback.denoiser.outFifo.clear();
}

// The fill is held to `frames` from here on, and walks to its target from there.
void holdAt(InputChannel& channel, float frames)
{
    channel.playback.fillAverage = frames;
    channel.playback.heldTo = frames;
}

uint32_t framesAbove(double fill, uint32_t target)
{
    return fill > target ? static_cast<uint32_t>(std::lround(fill - target)) : 0;
}

void publish(InputChannel& channel, double fill, float correction)
{
    channel.playback.rateRatio = 1.0f + correction;
    const double ms = std::max(fill, 0.0) * 1000.0 / kSampleRate;
    channel.published.bufferMs.store(static_cast<float>(ms), std::memory_order_relaxed);
    channel.published.driftPpm.store(correction * 1000000.0f, std::memory_order_relaxed);
}

}  // namespace

void moveMicPlace(InputChannel& channel, double frames)
{
    if (!channel.playback.primed) return;
    if (frames > 0.0) {
        const uint32_t skip = wholeFrames(frames);
        const uint32_t cancelled = std::min(skip, channel.playback.heldBackFrames);
        channel.playback.heldBackFrames -= cancelled;
        channel.playback.owedFrames += skip - cancelled;
        channel.published.droppedFrames.fetch_add(skip - cancelled, std::memory_order_relaxed);
    } else {
        const uint32_t hold = wholeFrames(-frames);
        const uint32_t cancelled = std::min(hold, channel.playback.owedFrames);
        channel.playback.owedFrames -= cancelled;
        channel.playback.heldBackFrames += hold - cancelled;
        channel.published.lostFrames.fetch_add(hold - cancelled, std::memory_order_relaxed);
    }
}

void updateFillLevel(InputChannel& channel, const BlockTiming& timing)
{
    const uint32_t alignDelay = channel.alignDelaySamples.load(std::memory_order_relaxed);
    const uint32_t target = alignDelay + kRingTargetFrames;
    MicReading reading;
    if (!readMic(channel, reading)) {
        // No reading this time: the rate stays as it was, better than one taken mid-write.
        return;
    }
    double fill = fillFrames(channel, reading, timing);

    if (channel.playback.primed) {
        const bool owing = channel.playback.owedFrames > kOwingFrames;
        channel.playback.owingBlocks = channel.playback.owingBlocks * kOwingMemory + (owing ? 1.0f : 0.0f);
        if (channel.playback.owedFrames > kMaxOwedFrames || channel.playback.owingBlocks > kMaxOwingBlocks) {
            restartPriming(channel);
            channel.published.underruns.fetch_add(1, std::memory_order_relaxed);
            holdAt(channel, static_cast<float>(target));
            fill = fillFrames(channel, reading, timing);
        } else if (fill > alignDelay + kOverfillAboveDelay) {
            // Too far ahead for the rate correction to catch up in reasonable time: jump back.
            const uint32_t discarded = discardFromRing(channel, std::min(framesAbove(fill, target), reading.inRing));
            channel.published.droppedFrames.fetch_add(discarded, std::memory_order_relaxed);
            fill -= discarded;
            holdAt(channel, static_cast<float>(fill));
        } else if (std::fabs(static_cast<float>(fill) - channel.playback.heldTo) > kJumpFrames) {
            holdAt(channel, static_cast<float>(fill));
        } else {
            channel.playback.fillAverage += (static_cast<float>(fill) - channel.playback.fillAverage) * kFillSmoothing;
        }
    }
    // Priming waits for real frames, not for the mic's clock: a mic that stopped is still counted
    // on by its clock. And it waits for both clocks to have learned where their streams stand,
    // holding the ring at its target meanwhile: their first reports swing by a delivery or more.
    const bool settled = timing.outputSettled && (timing.nowNs == 0 || channel.playback.micClock.settled(timing.nowNs));
    const uint32_t held = reading.inRing + heldByDenoiser(channel);
    if (!channel.playback.primed && !settled) {
        if (held > target) fill -= discardFromRing(channel, held - target);
    } else if (!channel.playback.primed && held >= target) {
        // Whatever piled up while priming would only add latency; it was never heard, so not counted.
        fill -= discardFromRing(channel, std::min(framesAbove(fill, target), reading.inRing));
        channel.playback.primed = true;
        channel.playback.deliveryAllowance = 0.5f * reading.typicalDelivery;
        holdAt(channel, static_cast<float>(target));
    }
    if (!channel.playback.primed) {
        publish(channel, fill, std::clamp(channel.playback.learnedRate, -kMaxRateCorrection, kMaxRateCorrection));
        return;
    }

    // The fill is expected to move with the walk, so its average moves too and lags nothing.
    const float walk = std::clamp(static_cast<float>(target) - channel.playback.heldTo, -kWalkPerBlock, kWalkPerBlock);
    channel.playback.heldTo += walk;
    channel.playback.fillAverage += walk;
    // Until both clocks have learned their speeds (the first 2.5 s) the fill reads up to tens of
    // frames off: followed, not learned from, or the loop swings by hundreds of ppm for seconds.
    const bool clocksLearned =
        timing.outputSpeedLearned && (timing.nowNs == 0 || channel.playback.micClock.speedLearned());
    const float distance = channel.playback.fillAverage - channel.playback.heldTo;
    if (clocksLearned) {
        channel.playback.learnedRate = std::clamp(channel.playback.learnedRate + distance * kLearnPerFrame,
                                                  -kMaxRateCorrection, kMaxRateCorrection);
    }
    const float correction = std::clamp(channel.playback.learnedRate + distance * kRatePerFrame - walk / kBlockFrames,
                                        -kMaxRateCorrection, kMaxRateCorrection);
    publish(channel, fill, correction);
}
