#include "audio_files.h"

#include "audio_format.h"

#include <miniaudio.h>


bool readAudioFile(const std::string& path, std::vector<float>& samples, std::string& error)
{
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, kChannels, kSampleRate);
    ma_decoder decoder;
    if (ma_decoder_init_file(path.c_str(), &config, &decoder) != MA_SUCCESS) {
        error = "Can't read " + path + ": not an audio file miniaudio can decode (WAV, FLAC or MP3), or unreadable.";
        return false;
    }
    samples.clear();
    std::vector<float> chunk(48000);
    for (;;) {
        ma_uint64 got = 0;
        const ma_result result = ma_decoder_read_pcm_frames(&decoder, chunk.data(), chunk.size(), &got);
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        if (result == MA_AT_END || got == 0) break;
        if (result != MA_SUCCESS) {
            ma_decoder_uninit(&decoder);
            error = "Can't read " + path + ": decoding failed part way.";
            return false;
        }
    }
    ma_decoder_uninit(&decoder);
    return true;
}

bool writeWavFile(const std::string& path, const std::vector<float>& samples, bool pcm16)
{
    const ma_encoder_config config =
        ma_encoder_config_init(ma_encoding_format_wav, pcm16 ? ma_format_s16 : ma_format_f32, kChannels, kSampleRate);
    ma_encoder encoder;
    if (ma_encoder_init_file(path.c_str(), &config, &encoder) != MA_SUCCESS) return false;
    ma_uint64 written = 0;
    ma_result result = MA_SUCCESS;
    if (pcm16) {
        std::vector<int16_t> pcm(samples.size());
        ma_pcm_f32_to_s16(pcm.data(), samples.data(), samples.size(), ma_dither_mode_none);
        result = ma_encoder_write_pcm_frames(&encoder, pcm.data(), pcm.size(), &written);
    } else {
        result = ma_encoder_write_pcm_frames(&encoder, samples.data(), samples.size(), &written);
    }
    ma_encoder_uninit(&encoder);
    return result == MA_SUCCESS && written == samples.size();
}
