// Whole audio files for the tests and the probes, through miniaudio's decoders and WAV encoder as
// the renderer reads tracks and writes its mix.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// The samples of a file miniaudio decodes (WAV, FLAC, MP3) as the signal path's 48 kHz mono float:
// another rate is resampled and several channels are mixed down. False with `error` when it can't
// be read.
bool readWav(const std::string& path, std::vector<float>& samples, std::string& error);
// The same, empty when the file can't be read.
std::vector<float> readWav(const std::string& path);

struct WavFormat {
    unsigned channels = 1;  // `samples` interleaved
    bool pcm16 = false;     // 16-bit PCM (rounded, no dither) rather than 32-bit float
};

// A 48 kHz WAV of these samples; false when it couldn't be written.
bool writeWav(const std::string& path, const std::vector<float>& samples, WavFormat format = {});

}  // namespace test_support
