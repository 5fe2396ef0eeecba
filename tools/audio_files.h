// Reading microphone tracks and writing the mix through miniaudio's decoders and WAV encoder, a
// block at a time: nothing here ever holds a whole track or a whole mix.
#pragma once

#include <miniaudio.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The bytes of an encoded track read through callbacks instead of a file: a recording made on the
// fly goes through the same decoder as one on disk.
struct ByteStream {
    std::function<size_t(void* buffer, size_t bytes)> read;  // fewer than asked only at the end
    std::function<bool(int64_t offset, ma_seek_origin origin)> seek;
};

// One mic's track: a file, or a stream opened afresh from its start by `openStream`.
struct TrackSource {
    std::string path;  // the file, and the name messages use
    std::function<std::unique_ptr<ByteStream>()> openStream;
};

inline constexpr uint32_t kMinTrackSampleRate = 8000;

struct TrackFileAccess;

// Decodes any format miniaudio reads (WAV, FLAC, MP3) to 48 kHz mono float.
class TrackReader {
public:
    TrackReader();
    TrackReader(const TrackReader&) = delete;
    TrackReader& operator=(const TrackReader&) = delete;
    ~TrackReader();

    // From the track's start. False with a message when it can't be opened (a file only when it is
    // a regular file), its rate is below 8000 Hz (no microphone records that slowly; a header that
    // says so is damaged), or its decoder yields nothing where its header promises audio.
    bool open(const TrackSource& source, std::string& error);
    // Up to `frames` frames into `out`; `got` is short only at the end. False with a message when
    // decoding fails part way.
    bool read(float* out, uint32_t frames, uint32_t& got, std::string& error);
    void close();

private:
    bool decodeFirstFrame(std::string& error);

    TrackSource source;
    std::unique_ptr<ByteStream> stream;
    std::unique_ptr<TrackFileAccess> files;
    ma_decoder decoder{};
    bool isOpen = false;
    bool firstFrameHeld = false;  // open() decoded `firstFrame`, which read() hands out first
    float firstFrame = 0.0f;
};

// Writes a mono 48 kHz WAV (32-bit float, or 16-bit PCM) block by block.
class MixWriter {
public:
    MixWriter() = default;
    MixWriter(const MixWriter&) = delete;
    MixWriter& operator=(const MixWriter&) = delete;
    ~MixWriter();

    bool open(const std::string& path, bool pcm16);
    // Into a file already open for writing; the writer owns `fd` from here on, even on failure.
    bool open(int fd, bool pcm16);
    bool write(const float* samples, uint32_t frames);
    bool finish();  // completes the header; false when anything failed to be written
    // A RIFF header counts the data in 32 bits: about 6 hours of float, 12 of 16-bit.
    bool fullLength() const { return full; }

private:
    bool openFile(std::FILE* opened, bool pcm16);

    std::FILE* file = nullptr;
    ma_encoder encoder{};
    bool isOpen = false;
    bool pcm16 = false;
    bool failed = false;
    bool full = false;
    uint64_t framesWritten = 0;
    std::vector<int16_t> pcm;
};
