/*
 * Decodes tracks and encodes the mix with miniaudio, supplying the callbacks that do the actual
 * reading, seeking and writing. A TrackReader takes its bytes from a ByteStream or a
 * TrackFileAccess, checks the track's own sample rate and decodes one frame on opening, then hands
 * that frame out ahead of the rest. A MixWriter remembers a failed write, so finish() reports it
 * even when the caller didn't look. finish() must come before the file is used, since it completes
 * the header and shows late write errors. Running out of memory while decoding is thrown as
 * std::bad_alloc, not returned as a message.
 */
#include "audio_files.h"

#include "audio_format.h"
#include "track_file.h"

#include <cstdio>
#include <limits>
#include <new>
#include <type_traits>
#include <unistd.h>

// [SECTION] Files through miniaudio

// miniaudio's decoders read a track file through this file system: miniaudio's own open waits for
// good on a named pipe, and each decoder it tries opens the file anew.
struct TrackFileAccess {
    ma_vfs_callbacks callbacks;  // first: miniaudio is given the struct as its ma_vfs
    // Every handle openTrackFile gives out points at this one member, so a struct serves one open
    // file at a time.
    TrackFile file;
    std::string reason;  // why the open failed
};
static_assert(std::is_standard_layout_v<TrackFileAccess>, "miniaudio reads the callbacks at the struct's address");

namespace {

TrackFile& fileOf(ma_vfs_file file) { return *static_cast<TrackFile*>(file); }

ma_result openTrackFile(ma_vfs* vfs, const char* path, ma_uint32, ma_vfs_file* file)
{
    auto* access = static_cast<TrackFileAccess*>(vfs);
    if (!access->file.open(path, access->reason)) return MA_ERROR;
    *file = &access->file;
    return MA_SUCCESS;
}

ma_result closeTrackFile(ma_vfs*, ma_vfs_file file)
{
    fileOf(file).close();
    return MA_SUCCESS;
}

ma_result readTrackFile(ma_vfs*, ma_vfs_file file, void* buffer, size_t bytes, size_t* bytesRead)
{
    *bytesRead = fileOf(file).read(buffer, bytes);
    // Fewer bytes than asked still count as success; only an empty read of a non-empty request
    // means the end.
    return *bytesRead == 0 && bytes > 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result seekTrackFile(ma_vfs*, ma_vfs_file file, ma_int64 offset, ma_seek_origin origin)
{
    const int from = origin == ma_seek_origin_start ? SEEK_SET : origin == ma_seek_origin_current ? SEEK_CUR : SEEK_END;
    return fileOf(file).seek(offset, from) ? MA_SUCCESS : MA_ERROR;
}

ma_result tellTrackFile(ma_vfs*, ma_vfs_file file, ma_int64* cursor)
{
    int64_t position = 0;
    if (!fileOf(file).tell(position)) return MA_ERROR;
    *cursor = position;
    return MA_SUCCESS;
}

ma_result infoTrackFile(ma_vfs*, ma_vfs_file file, ma_file_info* info)
{
    uint64_t bytes = 0;
    if (!fileOf(file).size(bytes)) return MA_ERROR;
    info->sizeInBytes = bytes;
    return MA_SUCCESS;
}

std::unique_ptr<TrackFileAccess> trackFileAccess()
{
    auto access = std::make_unique<TrackFileAccess>();
    // The initialisers go by position: the two nullptrs are the wide-character open and the write,
    // which reading by a char path doesn't need.
    access->callbacks = {openTrackFile, nullptr, closeTrackFile, readTrackFile, nullptr,
                         seekTrackFile, tellTrackFile, infoTrackFile};
    return access;
}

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

std::string decodingFailed(const std::string& path) { return "Can't read " + path + ": decoding failed part way."; }

// RIFF sizes are 32-bit: past this the header can't say how long the data is.
constexpr uint64_t kMaxWavDataBytes = std::numeric_limits<uint32_t>::max() - 1024u;

}  // namespace

// [SECTION] TrackReader

static_assert(kChannels == 1, "the reader holds one frame as one sample");

// Defined here, where TrackFileAccess is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
TrackReader::TrackReader() = default;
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
        files = trackFileAccess();
        result = ma_decoder_init_vfs(files.get(), source.path.c_str(), &config, &decoder);
    }
    // Kept apart from a bad file. isOpen is still false here, so unwinding doesn't uninitialise a
    // decoder that failed to initialise.
    if (result == MA_OUT_OF_MEMORY) throw std::bad_alloc();
    if (result != MA_SUCCESS) {
        // The reason lives in files, which close() frees, so the message is built first.
        error = files && !files->reason.empty() ? "Can't read " + source.path + ": " + files->reason + "."
                                                : unreadable(source.path);
        close();
        return false;
    }
    isOpen = true;
    ma_uint32 rate = 0;
    // The decoder itself reports the rate it converts to, so the track's own rate has to come from
    // its backend.
    if (ma_data_source_get_data_format(decoder.pBackend, nullptr, nullptr, &rate, nullptr, 0) != MA_SUCCESS ||
        rate < kMinTrackSampleRate) {
        close();
        error = "Can't read " + source.path + ": its header gives a sample rate of " + std::to_string(rate) +
                " Hz, and a microphone track has " + std::to_string(kMinTrackSampleRate) + " Hz or more.";
        return false;
    }
    return decodeFirstFrame(error);
}

// A decoder takes some headers whose audio it can't decode (a WAV format tag or sub-format it
// doesn't know, MP3 inside WAV, a damaged ADPCM block): it then yields nothing where the header
// promises audio, which would render as silence. The first frame, decoded now, tells such a track
// from an empty one before the render starts.
bool TrackReader::decodeFirstFrame(std::string& error)
{
    ma_uint64 got = 0;
    const ma_result result = ma_decoder_read_pcm_frames(&decoder, &firstFrame, 1, &got);
    if (result == MA_OUT_OF_MEMORY) throw std::bad_alloc();
    firstFrameHeld = got == 1;
    if (firstFrameHeld) return true;
    ma_uint64 promised = 0;
    // A length that can't be had counts as no promise, so such a track opens as an empty one and
    // read() then yields 0 frames.
    const bool empty = ma_decoder_get_length_in_pcm_frames(&decoder, &promised) != MA_SUCCESS || promised == 0;
    if ((result == MA_SUCCESS || result == MA_AT_END) && empty) return true;
    close();
    if (result != MA_SUCCESS && result != MA_AT_END) {
        error = decodingFailed(source.path);
        return false;
    }
    char seconds[32];
    // The decoder counts its length at the output rate: 96000 promised frames read as "2.00 s".
    std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(promised) / kSampleRate);
    error = "Can't read " + source.path + ": its header promises " + seconds +
            " of audio, but the decoder gets none of it out (an encoding it doesn't read, or damaged data).";
    return false;
}

bool TrackReader::read(float* out, uint32_t frames, uint32_t& got, std::string& error)
{
    got = 0;
    if (!isOpen || frames == 0) return true;
    // With 480 frames asked, the held one fills the first place and the decoder is asked for 479,
    // so a full read still ends with got at 480.
    if (firstFrameHeld) {
        *out++ = firstFrame;
        --frames;
        got = 1;
        firstFrameHeld = false;
        if (frames == 0) return true;
    }
    ma_uint64 read = 0;
    const ma_result result = ma_decoder_read_pcm_frames(&decoder, out, frames, &read);
    got += static_cast<uint32_t>(read);
    if (result == MA_SUCCESS || result == MA_AT_END) return true;
    if (result == MA_OUT_OF_MEMORY) throw std::bad_alloc();
    error = decodingFailed(source.path);
    return false;
}

// The decoder goes first because it can still reach the stream or the file through its callbacks
// while being uninitialised. source stays, since open() names it in messages after closing. A
// second call finds nothing left to do.
void TrackReader::close()
{
    if (isOpen) ma_decoder_uninit(&decoder);
    isOpen = false;
    firstFrameHeld = false;
    stream.reset();
    files.reset();
}

// [SECTION] MixWriter

namespace {

ma_result writeMixFile(ma_encoder* encoder, const void* bytes, size_t count, size_t* written)
{
    auto* file = static_cast<std::FILE*>(encoder->pUserData);
    *written = std::fwrite(bytes, 1, count, file);
    return *written == count ? MA_SUCCESS : MA_ERROR;
}

// Only the header's few first bytes are ever sought back to.
ma_result seekMixFile(ma_encoder* encoder, ma_int64 offset, ma_seek_origin origin)
{
    auto* file = static_cast<std::FILE*>(encoder->pUserData);
    // fseek takes a long, which has 32 bits on some platforms, so an offset that wouldn't fit is
    // refused rather than cut.
    if (offset < std::numeric_limits<long>::min() || offset > std::numeric_limits<long>::max()) return MA_ERROR;
    const int from = origin == ma_seek_origin_start ? SEEK_SET : origin == ma_seek_origin_current ? SEEK_CUR : SEEK_END;
    return std::fseek(file, static_cast<long>(offset), from) == 0 ? MA_SUCCESS : MA_ERROR;
}

}  // namespace

// For a writer dropped without finish(): the encoder goes first, as uninitialising it writes
// through the file.
MixWriter::~MixWriter()
{
    if (isOpen) ma_encoder_uninit(&encoder);
    if (file != nullptr) std::fclose(file);
}

bool MixWriter::open(const std::string& path, bool sixteenBit)
{
    return openFile(std::fopen(path.c_str(), "wb"), sixteenBit);
}

bool MixWriter::open(int fd, bool sixteenBit)
{
    std::FILE* opened = fdopen(fd, "wb");
    // A failed fdopen leaves the descriptor open, and the writer owns it by now; after a
    // successful one, fclose closes it.
    if (opened == nullptr) close(fd);
    return openFile(opened, sixteenBit);
}

bool MixWriter::openFile(std::FILE* opened, bool sixteenBit)
{
    file = opened;
    pcm16 = sixteenBit;
    if (file == nullptr) return false;
    const ma_encoder_config config =
        ma_encoder_config_init(ma_encoding_format_wav, pcm16 ? ma_format_s16 : ma_format_f32, kChannels, kSampleRate);
    isOpen = ma_encoder_init(writeMixFile, seekMixFile, file, &config, &encoder) == MA_SUCCESS;
    return isOpen;
}

bool MixWriter::write(const float* samples, uint32_t frames)
{
    const uint64_t bytesPerFrame = pcm16 ? sizeof(int16_t) : sizeof(float);
    // Checked before anything is written, so a block that would pass the limit is refused whole.
    // In float, the limit of 4294966271 bytes leaves room for 1073741567 frames.
    full = full || (framesWritten + frames) * bytesPerFrame > kMaxWavDataBytes;
    if (!isOpen || failed || full) {
        failed = true;
        return false;
    }
    ma_uint64 written = 0;
    ma_result result = MA_SUCCESS;
    if (pcm16) {
        pcm.resize(frames);
        // The count is in samples; frames can stand for it because the mix is mono.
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
    const bool opened = isOpen;
    if (isOpen) ma_encoder_uninit(&encoder);  // writes the header's sizes
    isOpen = false;
    // A full disk may show only when the last buffered bytes are flushed.
    const bool written = file != nullptr && std::ferror(file) == 0;
    // fclose runs whatever came before, so the file is closed after a failed write as well. A
    // second finish() returns false, as isOpen is already cleared.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    file = nullptr;
    return opened && !failed && written && closed;
}
