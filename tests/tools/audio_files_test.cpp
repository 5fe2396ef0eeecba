// Tracks as the renderer reads them from disk: every encoding the decoders read gives the frames its
// header promises, and a header whose audio no decoder gets out is refused, never read as silence.
#include "audio_files.h"
#include "test_files.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using test_support::WavFields;
using test_support::wavBytes;

// Two bytes a frame, mono. The values rise 0, 37, 74 and so on, and wrap below 20000 (frame 541 is
// 20017 % 20000 = 17), so each fits a positive 16-bit sample and the signal isn't silent.
std::string pcm16Ramp(size_t frames)
{
    std::string data;
    for (size_t n = 0; n < frames; ++n) test_support::appendLittleEndian(data, (n * 37) % 20000, 2);
    return data;
}

// IMA ADPCM blocks of 256 bytes: a 4-byte header (predictor 0, step index 0), then 252 bytes of
// nibbles, each block 1 + 2 · 252 = 505 frames.
std::string imaBlocks(int blocks)
{
    std::string data;
    for (int b = 0; b < blocks; ++b) {
        data += std::string(4, '\0');
        // Bytes run from 0x71 to 0x77: no nibble is zero or has its sign bit (8) set, so the
        // decoded signal moves away from the predictor's 0.
        for (int i = 0; i < 252; ++i) data.push_back(static_cast<char>(0x71 + i % 7));
    }
    return data;
}

// The extension of an IMA ADPCM header, the frames in each block; wavBytes writes the size field
// in front of it.
std::string samplesPerBlock(uint16_t frames)
{
    std::string extension;
    test_support::appendLittleEndian(extension, frames, 2);
    return extension;
}

struct ReadTrack {
    bool opened = false;
    std::string error;
    size_t frames = 0;
    float peak = 0.0f;
};

// Reads a track to its end in blocks of 480, counting frames and keeping the largest magnitude. A
// block that comes back short ends it: 2020 frames are four full blocks and one of 100, while 4800
// are ten full ones and an empty eleventh. When the open fails the loop is never entered, and the
// error stays for the caller.
ReadTrack readWhole(const std::string& path)
{
    ReadTrack track;
    TrackReader reader;
    track.opened = reader.open({path, {}}, track.error);
    std::vector<float> block(480);
    for (uint32_t got = 480; track.opened && got == block.size();) {
        if (!reader.read(block.data(), 480, got, track.error)) break;
        track.frames += got;
        for (uint32_t i = 0; i < got; ++i) track.peak = std::max(track.peak, std::fabs(block[i]));
    }
    return track;
}

// Writes each case as a file, reads it through TrackReader and checks either the frame count and
// that there is sound, or the refusal's message.
TEST(TrackReader, ReadsWhatItsDecodersDecodeAndRefusesHeadersWhoseAudioTheyCant)
{
    using test_support::extensibleExtension;
    using test_support::kPcmSubFormat;
    const std::string unknownSubFormat("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x0f\xed\xcb\xa9\x87\x65\x43\x21", 16);
    // MPEGLAYER3WAVEFORMAT's fields after cbSize: id, flags, block size, frames per block, delay.
    const std::string mp3Extension("\x01\x00\x02\x00\x00\x00\x20\x01\x01\x00\x71\x05", 12);
    const WavFields extensiblePcm{.formatTag = 0xFFFE, .extension = extensibleExtension(16, kPcmSubFormat)};
    const WavFields extensibleUnknown{.formatTag = 0xFFFE, .extension = extensibleExtension(16, unknownSubFormat)};
    const WavFields ima{.formatTag = 0x11, .blockAlign = 256, .bitsPerSample = 4, .extension = samplesPerBlock(505)};
    const WavFields imaHugeBlocks{
        .formatTag = 0x11, .blockAlign = 65535, .bitsPerSample = 4, .extension = samplesPerBlock(65529)};
    const WavFields mp3InWav{.formatTag = 0x55, .blockAlign = 1, .extension = mp3Extension};
    const WavFields unknownTag{.formatTag = 0x1234, .extension = {}};
    // The last row's 4000 bytes don't fill even one of the 65535-byte blocks its header declares.
    const struct {
        const char* name;
        std::string bytes;
        bool opens;
        size_t frames;  // when it opens
    } cases[] = {
        {"16-bit PCM", wavBytes({}, pcm16Ramp(4800)), true, 4800},
        {"16-bit PCM as EXTENSIBLE", wavBytes(extensiblePcm, pcm16Ramp(4800)), true, 4800},
        {"IMA ADPCM", wavBytes(ima, imaBlocks(4)), true, 4 * 505},
        {"no audio at all", wavBytes({}, ""), true, 0},
        {"format tag 0x1234", wavBytes(unknownTag, pcm16Ramp(4800)), false, 0},
        {"MP3 inside WAV", wavBytes(mp3InWav, std::string(4800, 'M')), false, 0},
        {"EXTENSIBLE with an unknown sub-format", wavBytes(extensibleUnknown, pcm16Ramp(4800)), false, 0},
        {"IMA ADPCM in blocks of 65535 bytes, the first damaged", wavBytes(imaHugeBlocks, std::string(4000, '\xff')),
         false, 0},
    };
    test_support::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / "track.wav").string();
        test_support::writeFile(path, c.bytes);
        const ReadTrack track = readWhole(path);
        EXPECT_EQ(track.opened, c.opens) << track.error;
        // The remaining checks assume the expected outcome, so a wrong one is reported once and
        // the next case goes on.
        if (track.opened != c.opens) continue;
        if (c.opens) {
            EXPECT_EQ(track.frames, c.frames);
            // Holds both ways: audio must have a peak above zero, and the file without frames must
            // have none.
            EXPECT_EQ(track.peak > 0.0f, c.frames > 0) << "the audio itself, not silence";
        } else {
            // rfind from position 0 matches only at the start, so the message has to begin with
            // these words.
            EXPECT_EQ(track.error.rfind("Can't read " + path + ": its header promises ", 0), 0u) << track.error;
            EXPECT_NE(track.error.find("the decoder gets none of it out"), std::string::npos) << track.error;
        }
    }
}

}  // namespace
