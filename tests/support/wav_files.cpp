/*
 * Carries whole audio files between disk and float vectors through miniaudio. Reading has the
 * decoder convert to the signal path's format and gathers the result chunk by chunk; the reader
 * that returns a vector wraps the one that reports errors. Writing passes the encoder every frame
 * in one call. Once a decoder or encoder has opened, it is closed before the outcome is judged, so
 * failures release it too.
 */
#include "wav_files.h"

#include "audio_format.h"

#include <miniaudio.h>

#include <cstdint>

namespace test_support {

bool readWav(const std::string& path, std::vector<float>& samples, std::string& error)
{
    // Cleared before opening, so a failed open leaves it empty; a failure part way leaves what was
    // decoded until then.
    samples.clear();
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, kChannels, kSampleRate);
    ma_decoder decoder;
    if (ma_decoder_init_file(path.c_str(), &config, &decoder) != MA_SUCCESS) {
        error = "can't decode " + path;
        return false;
    }
    // The size serves as a frame count below, which fits only because a frame is one float in
    // mono.
    std::vector<float> chunk(kSampleRate);
    ma_result result = MA_SUCCESS;
    for (;;) {
        ma_uint64 got = 0;
        result = ma_decoder_read_pcm_frames(&decoder, chunk.data(), chunk.size(), &got);
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        // A short chunk ends the file. A length that is an exact multiple of the chunk takes one
        // more pass, which gets 0 frames.
        if (result != MA_SUCCESS || got < chunk.size()) break;
    }
    ma_decoder_uninit(&decoder);
    if (result != MA_SUCCESS && result != MA_AT_END) {
        error = "decoding " + path + " failed part way";
        return false;
    }
    return true;
}

std::vector<float> readWav(const std::string& path)
{
    std::vector<float> samples;
    std::string error;
    // Drops the partial samples of a decode that failed part way.
    return readWav(path, samples, error) ? samples : std::vector<float>{};
}

bool writeWav(const std::string& path, const std::vector<float>& samples, WavFormat format)
{
    const ma_format sampleFormat = format.pcm16 ? ma_format_s16 : ma_format_f32;
    const ma_encoder_config config =
        ma_encoder_config_init(ma_encoding_format_wav, sampleFormat, format.channels, kSampleRate);
    ma_encoder encoder;
    if (ma_encoder_init_file(path.c_str(), &config, &encoder) != MA_SUCCESS) return false;
    // Integer division: 7 samples in 2 channels make 3 frames, and the odd sample isn't written.
    const ma_uint64 frames = samples.size() / format.channels;
    ma_uint64 written = 0;
    ma_result result = MA_SUCCESS;
    if (format.pcm16) {
        std::vector<int16_t> pcm(samples.size());
        ma_pcm_f32_to_s16(pcm.data(), samples.data(), pcm.size(), ma_dither_mode_none);
        result = ma_encoder_write_pcm_frames(&encoder, pcm.data(), frames, &written);
    } else {
        result = ma_encoder_write_pcm_frames(&encoder, samples.data(), frames, &written);
    }
    ma_encoder_uninit(&encoder);
    return result == MA_SUCCESS && written == frames;
}

}  // namespace test_support
