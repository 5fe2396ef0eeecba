// WAV files byte by byte, for the format fields a decoder has to answer for: an encoding it may not
// read, a sub-format, a block size. Written whole as the fields say, however odd they are.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

struct WavFields {
    uint16_t formatTag = 1;  // PCM
    uint16_t channels = 1;
    uint32_t sampleRate = 48000;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
    std::string extension;  // the fmt chunk's bytes after its size field (cbSize); none when empty
};

inline void appendLittleEndian(std::string& bytes, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// RIFF/WAVE with a fmt chunk of `fields` and a data chunk of `data`.
inline std::string wavBytes(const WavFields& fields, const std::string& data)
{
    std::string fmt;
    appendLittleEndian(fmt, fields.formatTag, 2);
    appendLittleEndian(fmt, fields.channels, 2);
    appendLittleEndian(fmt, fields.sampleRate, 4);
    appendLittleEndian(fmt, uint64_t{fields.sampleRate} * fields.blockAlign, 4);
    appendLittleEndian(fmt, fields.blockAlign, 2);
    appendLittleEndian(fmt, fields.bitsPerSample, 2);
    if (!fields.extension.empty()) {
        appendLittleEndian(fmt, fields.extension.size(), 2);
        fmt += fields.extension;
    }
    std::string body = "WAVEfmt ";
    appendLittleEndian(body, fmt.size(), 4);
    body += fmt;
    body += "data";
    appendLittleEndian(body, data.size(), 4);
    body += data;
    if (data.size() % 2 == 1) body.push_back('\0');  // chunks are padded to even sizes
    std::string file = "RIFF";
    appendLittleEndian(file, body.size(), 4);
    return file + body;
}

// WAVE_FORMAT_EXTENSIBLE's extension: the valid bits, a mono channel mask and the sub-format,
// whose first two bytes are the format tag it stands for (PCM: 01 00 00 00 00 00 10 00 80 00 00
// AA 00 38 9B 71).
inline std::string extensibleExtension(uint16_t validBits, const std::string& subFormat)
{
    std::string extension;
    appendLittleEndian(extension, validBits, 2);
    appendLittleEndian(extension, 0x4, 4);  // front centre
    return extension + subFormat;
}

inline const std::string kPcmSubFormat("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);

}  // namespace test_support
