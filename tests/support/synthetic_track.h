// Microphone tracks made on the fly for the renderer: a mono 32-bit float WAV whose frame n is
// sample(n), produced as the decoder reads it. It goes through the same decoder as a file on disk,
// and an hour of it takes no memory.
#pragma once

#include "audio_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using SampleAt = std::function<float(uint64_t frame)>;

// The size fields are 32 bits wide, so 36 + frames * 4 has to stay below 2^32, about 6.2 hours at
// 48 kHz.
inline std::array<unsigned char, 44> floatWavHeader(uint32_t sampleRate, uint64_t frames)
{
    std::array<unsigned char, 44> header{};
    auto put = [&](size_t at, uint32_t value, size_t bytes) {
        // Writes the low byte first, as WAV wants, whatever the host's byte order: 48000 (0xBB80)
        // becomes 80 BB 00 00.
        for (size_t i = 0; i < bytes; ++i) header[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    const auto dataBytes = static_cast<uint32_t>(frames * 4);
    std::memcpy(header.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
    put(4, 36 + dataBytes, 4);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 3, 2);  // IEEE float
    put(22, 1, 2);
    put(24, sampleRate, 4);
    // Bytes per second: one channel of 4-byte samples, so 192000 at 48 kHz.
    put(28, sampleRate * 4, 4);
    put(32, 4, 2);
    put(34, 32, 2);
    std::memcpy(header.data() + 36, "data", 4);
    put(40, dataBytes, 4);
    return header;
}

class SyntheticWav {
public:
    SyntheticWav(uint32_t sampleRate, uint64_t frames, SampleAt sampleAt)
        : header(floatWavHeader(sampleRate, frames)), size(44 + frames * 4), sample(std::move(sampleAt))
    {
    }

    size_t read(void* buffer, size_t bytes)
    {
        auto* out = static_cast<unsigned char*>(buffer);
        size_t done = 0;
        while (done < bytes && position < size) {
            // The decoder may ask for any number of bytes from any position. Whole frames are
            // copied at once; header bytes and split frames go through byteAt. Reading 10 bytes at
            // position 42 gives two header bytes, then frames 0 and 1 whole. Since the data is a
            // multiple of 4 bytes long, a frame that starts before the end is complete.
            const bool wholeFrame = position >= header.size() && (position - header.size()) % 4 == 0 && bytes - done >= 4;
            if (!wholeFrame) {
                out[done++] = byteAt(position++);
                continue;
            }
            const float value = sample((position - header.size()) / 4);
            std::memcpy(out + done, &value, 4);
            done += 4;
            position += 4;
        }
        // Short at the end of the track, and 0 once position has reached size.
        return done;
    }

    bool seek(int64_t offset, ma_seek_origin origin)
    {
        const int64_t base = origin == ma_seek_origin_start ? 0 : origin == ma_seek_origin_current
                                                                       ? static_cast<int64_t>(position)
                                                                       : static_cast<int64_t>(size);
        // Seeking exactly to the end is allowed, and the next read returns 0. A refused seek
        // leaves the position where it was.
        if (base + offset < 0 || base + offset > static_cast<int64_t>(size)) return false;
        position = static_cast<uint64_t>(base + offset);
        return true;
    }

private:
    unsigned char byteAt(uint64_t at)
    {
        if (at < header.size()) return header[at];
        const uint64_t frame = (at - header.size()) / 4;
        // Keeps the last split frame, so its four bytes cost one call of sample, even when they
        // are spread over two reads.
        if (frame != cachedFrame) {
            const float value = sample(frame);
            std::memcpy(cachedBytes.data(), &value, 4);
            cachedFrame = frame;
        }
        return cachedBytes[(at - header.size()) % 4];
    }

    std::array<unsigned char, 44> header;
    uint64_t size;
    uint64_t position = 0;
    SampleAt sample;
    // No real frame has this number, so the first byteAt in the data always computes its sample.
    uint64_t cachedFrame = ~uint64_t{0};
    std::array<unsigned char, 4> cachedBytes{};
};

inline TrackSource syntheticTrack(const std::string& name, uint64_t frames, SampleAt sampleAt, uint32_t sampleRate = 48000)
{
    return {name, [=] {
                // Built anew on each call, so every opened stream starts at byte 0 with its own
                // position. The read and seek lambdas share it, and it lives as long as either of
                // them.
                auto wav = std::make_shared<SyntheticWav>(sampleRate, frames, sampleAt);
                return std::make_unique<ByteStream>(ByteStream{
                    [wav](void* buffer, size_t bytes) { return wav->read(buffer, bytes); },
                    [wav](int64_t offset, ma_seek_origin origin) { return wav->seek(offset, origin); }});
            }};
}

// A track that plays the samples given: a WAV in memory, copied out as the decoder reads it.
inline TrackSource trackOf(const std::string& name, const std::vector<float>& samples)
{
    const auto header = floatWavHeader(48000, samples.size());
    auto wav = std::make_shared<std::vector<unsigned char>>(header.size() + samples.size() * sizeof(float));
    std::memcpy(wav->data(), header.data(), header.size());
    std::memcpy(wav->data() + header.size(), samples.data(), samples.size() * sizeof(float));
    return {name, [wav] {
                // Each opened stream has its own position, while the WAV bytes are shared and not
                // written again.
                auto position = std::make_shared<int64_t>(0);
                const auto size = static_cast<int64_t>(wav->size());
                return std::make_unique<ByteStream>(ByteStream{
                    [wav, position, size](void* buffer, size_t count) {
                        // Clamped to what is left, so a read at the end copies nothing and returns
                        // 0.
                        const auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - *position));
                        std::memcpy(buffer, wav->data() + *position, n);
                        *position += static_cast<int64_t>(n);
                        return n;
                    },
                    [position, size](int64_t offset, ma_seek_origin origin) {
                        const int64_t base = origin == ma_seek_origin_start ? 0 : origin == ma_seek_origin_current ? *position : size;
                        if (base + offset < 0 || base + offset > size) return false;
                        *position = base + offset;
                        return true;
                    }});
            }};
}

// A talker on mic `mic` of `mics`: each speaks in turn for 2 s, a 150 Hz buzz with a syllable
// envelope, while every mic hears a little room noise. Frame n depends only on n, so a prefix of
// a long track is the short track.
inline float roundTableSample(uint64_t n, size_t mic, size_t mics)
{
    // 96000 frames are 2 s at 48 kHz. With three mics, frame 200000 is in turn 2, so mic 2 speaks.
    const uint64_t turn = n / 96000;
    // The noise is a hash of frame and mic rather than a running generator, so it comes out the
    // same after a seek and differs between mics.
    uint64_t noise = (n + 1) * 0x9E3779B97F4A7C15ull ^ (mic + 1) * 0xBF58476D1CE4E5B9ull;
    noise ^= noise >> 31;
    noise *= 0x94D049BB133111EBull;
    noise ^= noise >> 29;
    // The top 24 bits divided by 2^23, less 1, lie in [-1, 1), which puts the room noise within
    // ±0.002.
    const float room = 0.002f * (static_cast<float>(noise >> 40) / 8388608.0f - 1.0f);
    if (turn % mics != mic) return room;
    const double t = static_cast<double>(n) / 48000.0;
    // Four syllables a second, starting from zero. A 2 s turn holds eight whole ones, so talkers
    // change without a click.
    const double syllable = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * 4.0 * t);
    // A sawtooth from -1 to 1, 320 samples a period.
    const double buzz = 2.0 * std::fmod(150.0 * t, 1.0) - 1.0;
    return room + static_cast<float>(0.2 * syllable * buzz);
}
