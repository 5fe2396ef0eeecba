// A LiveMix sized by the real prepareLiveMix (no devices), released again when the test ends, and
// the small helpers the signal-path tests share for feeding and inspecting its rings.
#pragma once

#include "capture_path.h"
#include "live_mix_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct MixOptions {
    int mics = 1;
    bool noiseRemoval = false;
    bool mixNoiseRemoval = false;
    bool balanceVoices = true;
    bool evenLoudness = false;
};

inline MixRequest mixRequest(const MixOptions& options)
{
    MixRequest request;
    for (int i = 0; i < options.mics; ++i) request.mics.push_back({i, {}});
    request.outputIndex = 0;
    request.sound.noiseRemoval = options.noiseRemoval;
    request.sound.mixNoiseRemoval = options.mixNoiseRemoval;
    request.sound.balanceVoices = options.balanceVoices;
    request.sound.evenLoudness = options.evenLoudness;
    return request;
}

struct PreparedMix {
    LiveMix mix;

    explicit PreparedMix(const MixOptions& options)
    {
        EXPECT_EQ(prepareLiveMix(mix, mixRequest(options)), PrepareFailure::none);
    }
    ~PreparedMix() { releaseLiveMix(mix); }
    PreparedMix(const PreparedMix&) = delete;
    PreparedMix& operator=(const PreparedMix&) = delete;

    InputChannel& channel(size_t i) { return *mix.channels[i]; }
};

inline uint32_t ringFrames(InputChannel& channel)
{
    return ma_pcm_rb_available_read(&channel.ring);
}

inline void writeConstant(InputChannel& channel, uint32_t frames, float value)
{
    const std::vector<float> samples(frames, value);
    writeCapture(channel, samples.data(), frames);
}

// Takes up to `frames` out of the ring as the playback side would; returns them.
inline std::vector<float> readRing(InputChannel& channel, uint32_t frames)
{
    std::vector<float> out;
    while (out.size() < frames) {
        ma_uint32 granted = frames - static_cast<uint32_t>(out.size());
        void* region = nullptr;
        if (ma_pcm_rb_acquire_read(&channel.ring, &granted, &region) != MA_SUCCESS || granted == 0) break;
        const auto* samples = static_cast<const float*>(region);
        out.insert(out.end(), samples, samples + granted);
        ma_pcm_rb_commit_read(&channel.ring, granted);
    }
    return out;
}
