// Runs on the output device's thread; never allocates, locks or waits.
#include "mic_stage.h"

#include "audio_format.h"
#include "record_tap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kDcPole = 0.99869f;  // corner near 10 Hz at 48 kHz

// Reads up to `count` frames from the ring into `destination`; fewer when the ring runs dry.
uint32_t readFromRing(InputChannel& channel, float* destination, uint32_t count)
{
    uint32_t got = 0;
    while (got < count && channel.ringInitialised) {
        ma_uint32 frames = count - got;
        void* region = nullptr;
        if (ma_pcm_rb_acquire_read(&channel.ring, &frames, &region) != MA_SUCCESS || frames == 0) break;
        std::memcpy(destination + got, region, frames * sizeof(float));
        ma_pcm_rb_commit_read(&channel.ring, frames);
        got += frames;
    }
    return got;
}

// Catmull-Rom spline through h0..h3, between h1 at t = 0 and h2 at t = 1.
inline float catmullRom(float h0, float h1, float h2, float h3, float t)
{
    return h1 + t * (0.5f * (h2 - h0) +
                     t * ((h0 - 2.5f * h1 + 2.0f * h2 - 0.5f * h3) + t * (0.5f * (h3 - h0) + 1.5f * (h1 - h2))));
}

// Resamples `got` pulled frames into up to n outputs at the channel's rate; returns the outputs made.
// The history and read position carry over to the next block; unread pulled frames are dropped.
uint32_t resample(InputChannel& channel, uint32_t got, uint32_t n)
{
    const float* pulled = channel.playback.pullBuffer.data();
    float* out = channel.playback.block.data();
    const double step = static_cast<double>(channel.playback.rateRatio);
    double phase = channel.playback.readPhase;
    const std::array<float, 4>& history = channel.playback.history;
    float h0 = history[0], h1 = history[1], h2 = history[2], h3 = history[3];
    uint32_t next = 0;
    auto shiftIn = [&] {
        if (next == got) return false;
        h0 = h1;
        h1 = h2;
        h2 = h3;
        h3 = pulled[next++];
        phase -= 1.0;
        return true;
    };
    uint32_t produced = 0;
    for (; produced < n; ++produced) {
        // Near unity rate an output takes exactly one new input; testing that case on its own
        // keeps the loop predictable.
        if (phase >= 1.0) {
            if (!shiftIn()) break;
            bool fed = true;
            while (phase >= 1.0 && (fed = shiftIn())) {
            }
            if (!fed) break;
        }
        out[produced] = catmullRom(h0, h1, h2, h3, static_cast<float>(phase));
        phase += step;
    }
    channel.playback.readPhase = phase;
    channel.playback.history = {h0, h1, h2, h3};
    return produced;
}

// Non-finite samples become 0, then the one-pole high-pass y = x - x1 + pole * y1 (one pass: the
// filter's dependency chain hides the check). A state that went non-finite starts again from rest.
void zeroNonFiniteAndRemoveDc(InputChannel& channel, float* samples, uint32_t count)
{
    float x1 = channel.playback.dcState[0];
    float y1 = channel.playback.dcState[1];
    if (!std::isfinite(x1) || !std::isfinite(y1)) x1 = y1 = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        const float y = x - x1 + kDcPole * y1;
        samples[i] = y;
        x1 = x;
        y1 = y;
    }
    channel.playback.dcState = {x1, y1};
}

void markAutoAlignBroken(LiveMix& mix)
{
    mix.autoAlign.interrupted.store(true, std::memory_order_relaxed);
}

// The block goes into the recording at the run's position; the position itself moves once per block
// for all mics together, in the playback callback.
void recordForAutoAlign(LiveMix& mix, InputChannel& channel, uint32_t produced, uint32_t n)
{
    if (produced < n) {
        markAutoAlignBroken(mix);
        return;
    }
    const uint64_t position = mix.autoAlign.recordedFrames;
    if (position + produced <= channel.autoAlign.recording.size()) {
        std::memcpy(channel.autoAlign.recording.data() + position, channel.playback.block.data(),
                    produced * sizeof(float));
    }
}

// What the mix read past the mic's data is skipped from the data that comes late, so the mic keeps
// its place in the timeline; returns the frames still owed.
uint32_t repayOwedFrames(InputChannel& channel)
{
    while (channel.playback.owedFrames > 0 && channel.ringInitialised) {
        ma_uint32 frames = channel.playback.owedFrames;
        void* region = nullptr;
        if (ma_pcm_rb_acquire_read(&channel.ring, &frames, &region) != MA_SUCCESS || frames == 0) break;
        ma_pcm_rb_commit_read(&channel.ring, frames);
        channel.playback.owedFrames -= frames;
    }
    return channel.playback.owedFrames;
}

}  // namespace

void readMicBlock(LiveMix& mix, InputChannel& channel, uint32_t blockLength, bool autoAlignRecording)
{
    const uint32_t n = blockLength;
    channel.playback.blockLength = 0;
    if (n == 0) return;

    // The fewest input frames that carry the read position through all n outputs.
    const double need = std::floor(static_cast<double>(n - 1) * static_cast<double>(channel.playback.rateRatio) +
                                   channel.playback.readPhase);
    uint32_t wanted = 0;
    uint32_t got = 0;
    if (need > 0.0) {
        wanted = static_cast<uint32_t>(std::min(need, static_cast<double>(kPullBufferFrames)));
        // Silence held back for a stream that lost time comes first, in place of input.
        const uint32_t silent = std::min(channel.playback.heldBackFrames, wanted);
        std::fill(channel.playback.pullBuffer.begin(), channel.playback.pullBuffer.begin() + silent, 0.0f);
        channel.playback.heldBackFrames -= silent;
        got = silent;
        if (got < wanted && repayOwedFrames(channel) == 0)
            got += readFromRing(channel, channel.playback.pullBuffer.data() + got, wanted - got);
    }
    // Frames that haven't come yet are silence in their place, owed until they come.
    if (got < wanted) {
        std::fill(channel.playback.pullBuffer.begin() + got, channel.playback.pullBuffer.begin() + wanted, 0.0f);
        channel.playback.owedFrames += wanted - got;
        channel.published.lostFrames.fetch_add(wanted - got, std::memory_order_relaxed);
        if (autoAlignRecording) markAutoAlignBroken(mix);
    }

    uint32_t produced = resample(channel, wanted, n);
    // The mic's track is what the mix reads here, before anything cleans it.
    recordMicBlock(channel, channel.playback.block.data(), produced, n);
    if (produced == 0) {
        channel.published.lostFrames.fetch_add(n, std::memory_order_relaxed);
        if (autoAlignRecording) markAutoAlignBroken(mix);
        return;
    }

    float* samples = channel.playback.block.data();
    zeroNonFiniteAndRemoveDc(channel, samples, produced);
    if (autoAlignRecording) recordForAutoAlign(mix, channel, produced, n);
    if (mix.micDenoiseActive) {
        produced = channel.playback.denoiser.process(mix.playback.denoiseScratch, samples, produced,
                                                     channel.playback.voiceProbability);
    }
    if (produced < n) channel.published.lostFrames.fetch_add(n - produced, std::memory_order_relaxed);
    channel.playback.blockLength = produced;
}
