// The session writer's files: 32-bit float WAV that turns RF64 past 4 GiB, header kept current.
#include "growing_wav.h"

#include "audio_format.h"

#include <cstring>

namespace {

// Shifts put the lowest byte first whatever the machine's own byte order: 28 becomes 1C 00 00 00.
void put32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put64(unsigned char* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void putTag(unsigned char* at, const char* tag) { std::memcpy(at, tag, 4); }

}  // namespace

// The chunks fill the 82 bytes exactly: 12 for the RIFF start, 36 for JUNK or ds64, 26 for fmt and
// 8 for data's tag and size. The samples follow directly.
void writeWavHeader(unsigned char (&header)[kWavHeaderBytes], uint64_t frames)
{
    constexpr uint32_t kBytesPerFrame = sizeof(float);
    const uint64_t dataBytes = frames * kBytesPerFrame;
    // A RIFF size leaves out its own tag and size field. One second, 48000 frames, gives 192000
    // data bytes and 192074 here; the switch to RF64 comes at 1,073,741,806 frames, a little over
    // six hours.
    const uint64_t riffBytes = kWavHeaderBytes - 8 + dataBytes;
    const bool large = riffBytes > 0xFFFFFFFFu;
    // The single-byte writes below rely on this for their fields' upper bytes, as do cbSize and
    // the JUNK payload.
    std::memset(header, 0, sizeof header);
    putTag(header, large ? "RF64" : "RIFF");
    // All ones sends an RF64 reader to ds64 for the real size.
    put32(header + 4, large ? 0xFFFFFFFFu : static_cast<uint32_t>(riffBytes));
    putTag(header + 8, "WAVE");
    putTag(header + 12, large ? "ds64" : "JUNK");
    put32(header + 16, 28);
    if (large) {
        put64(header + 20, riffBytes);
        put64(header + 28, dataBytes);
        put64(header + 36, frames);
    }
    putTag(header + 48, "fmt ");
    put32(header + 52, 18);  // with cbSize, as readers expect of a format other than PCM
    header[56] = 3;          // IEEE float
    header[58] = 1;          // mono
    put32(header + 60, kSampleRate);
    put32(header + 64, kSampleRate * kBytesPerFrame);
    header[68] = kBytesPerFrame;
    header[70] = 32;
    putTag(header + 74, "data");
    put32(header + 78, large ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
}

FileWriteFault GrowingWav::create(const std::filesystem::path& path)
{
    appendedFrames = 0;
    if (const FileWriteFault fault = file.create(path); fault != FileWriteFault::none) return fault;
    unsigned char header[kWavHeaderBytes];
    // Claims the header's place, so that updateHeader can overwrite it without moving samples.
    writeWavHeader(header, 0);
    return file.append(header, sizeof header);
}

FileWriteFault GrowingWav::append(const float* samples, uint64_t count)
{
    const FileWriteFault fault = file.append(samples, count * sizeof(float));
    // A failed append isn't counted, so the header doesn't claim its samples.
    if (fault == FileWriteFault::none) appendedFrames += count;
    return fault;
}

FileWriteFault GrowingWav::updateHeader()
{
    unsigned char header[kWavHeaderBytes];
    writeWavHeader(header, appendedFrames);
    if (const FileWriteFault fault = file.writeAt(0, header, sizeof header); fault != FileWriteFault::none) return fault;
    return file.sync();
}
