// A 48 kHz mono 32-bit float WAV that grows for as long as a session records. Its header holds a
// 28-byte JUNK chunk where RF64's ds64 goes (EBU Tech 3306): under 4 GiB it is a plain WAV, and past
// that the header becomes RF64's in place, so hours fit in one file. The sizes in the header are
// rewritten at every updateHeader (each second or so while recording): a file cut off by a crash
// reads as the samples up to its last update. The writer's thread alone uses one.
#pragma once

#include "recording_file.h"

#include <cstdint>
#include <filesystem>

inline constexpr uint64_t kWavHeaderBytes = 82;

class GrowingWav {
public:
    FileWriteFault create(const std::filesystem::path& path);
    FileWriteFault append(const float* samples, uint64_t count);
    // The header's sizes for every sample appended so far, then the file onto the disk.
    FileWriteFault updateHeader();
    void close() { file.close(); }
    uint64_t frames() const { return appendedFrames; }

private:
    RecordingFile file;
    uint64_t appendedFrames = 0;
};

// The header for `frames` samples: a WAV's while its sizes fit in 32 bits, RF64's after.
void writeWavHeader(unsigned char (&header)[kWavHeaderBytes], uint64_t frames);
