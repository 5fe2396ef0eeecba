#include "audio_files.h"

#include "audio_format.h"

#include <limits>
#include <new>

namespace {

ma_result readStream(ma_decoder* decoder, void* buffer, size_t bytes, size_t* bytesRead)
{
    auto* stream = static_cast<ByteStream*>(decoder->pUserData);
    *bytesRead = stream->read(buffer, bytes);
    return *bytesRead == 0 && bytes > 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result seekStream(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin)
{
    auto* stream = static_cast<ByteStream*>(decoder->pUserData);
    return stream->seek(offset, origin) ? MA_SUCCESS : MA_ERROR;
}

std::string unreadable(const std::string& path)
{
    return "Can't read " + path + ": not an audio file miniaudio can decode (WAV, FLAC or MP3), or unreadable.";
}

// RIFF sizes are 32-bit: past this the header can't say how long the data is.
constexpr uint64_t kMaxWavDataBytes = std::numeric_limits<uint32_t>::max() - 1024u;

}  // namespace

// [SECTION] TrackReader

TrackReader::~TrackReader() { close(); }

bool TrackReader::open(const TrackSource& track, std::string& error)
{
    close();
    source = track;
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, kChannels, kSampleRate);
    ma_result result = MA_ERROR;
    if (source.openStream) {
        stream = source.openStream();
        result = ma_decoder_init(readStream, seekStream, stream.get(), &config, &decoder);
    } else {
        result = ma_decoder_init_file(source.path.c_str(), &config, &decoder);
    }
    if (result == MA_OUT_OF_MEMORY) throw std::bad_alloc();
    if (result != MA_SUCCESS) {
        error = unreadable(source.path);
        return false;
    }
    isOpen = true;
    ma_uint32 rate = 0;
    if (ma_data_source_get_data_format(decoder.pBackend, nullptr, nullptr, &rate, nullptr, 0) != MA_SUCCESS ||
        rate < kMinTrackSampleRate) {
        close();
        error = "Can't read " + source.path + ": its header gives a sample rate of " + std::to_string(rate) +
                " Hz, and a microphone track has " + std::to_string(kMinTrackSampleRate) + " Hz or more.";
        return false;
    }
    return true;
}

bool TrackReader::read(float* out, uint32_t frames, uint32_t& got, std::string& error)
{
    got = 0;
    if (!isOpen) return true;
    ma_uint64 read = 0;
    const ma_result result = ma_decoder_read_pcm_frames(&decoder, out, frames, &read);
    got = static_cast<uint32_t>(read);
    if (result == MA_SUCCESS || result == MA_AT_END) return true;
    if (result == MA_OUT_OF_MEMORY) throw std::bad_alloc();
    error = "Can't read " + source.path + ": decoding failed part way.";
    return false;
}

void TrackReader::close()
{
    if (isOpen) ma_decoder_uninit(&decoder);
    isOpen = false;
    stream.reset();
}

// [SECTION] MixWriter

MixWriter::~MixWriter()
{
    if (isOpen) ma_encoder_uninit(&encoder);
}

bool MixWriter::open(const std::string& path, bool sixteenBit)
{
    pcm16 = sixteenBit;
    const ma_encoder_config config =
        ma_encoder_config_init(ma_encoding_format_wav, pcm16 ? ma_format_s16 : ma_format_f32, kChannels, kSampleRate);
    isOpen = ma_encoder_init_file(path.c_str(), &config, &encoder) == MA_SUCCESS;
    return isOpen;
}

bool MixWriter::write(const float* samples, uint32_t frames)
{
    const uint64_t bytesPerFrame = pcm16 ? sizeof(int16_t) : sizeof(float);
    full = full || (framesWritten + frames) * bytesPerFrame > kMaxWavDataBytes;
    if (!isOpen || failed || full) {
        failed = true;
        return false;
    }
    ma_uint64 written = 0;
    ma_result result = MA_SUCCESS;
    if (pcm16) {
        pcm.resize(frames);
        ma_pcm_f32_to_s16(pcm.data(), samples, frames, ma_dither_mode_none);
        result = ma_encoder_write_pcm_frames(&encoder, pcm.data(), frames, &written);
    } else {
        result = ma_encoder_write_pcm_frames(&encoder, samples, frames, &written);
    }
    framesWritten += written;
    failed = result != MA_SUCCESS || written != frames;
    return !failed;
}

bool MixWriter::finish()
{
    if (isOpen) ma_encoder_uninit(&encoder);
    const bool complete = isOpen && !failed;
    isOpen = false;
    return complete;
}
