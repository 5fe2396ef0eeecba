// Reading microphone tracks and writing the mix, through miniaudio's decoders and WAV encoder.
#pragma once

#include <string>
#include <vector>

// Decodes any format miniaudio reads (WAV, FLAC, MP3) to 48 kHz mono float. False with a message
// when the file can't be opened or decoded.
bool readAudioFile(const std::string& path, std::vector<float>& samples, std::string& error);

// Writes a mono 48 kHz WAV (32-bit float, or 16-bit PCM), replacing whatever the file held.
bool writeWavFile(const std::string& path, const std::vector<float>& samples, bool pcm16);
