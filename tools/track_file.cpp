// What a track's file does on every system (track_file.h); the system calls are track_file_linux.cpp's
// and track_file_windows.cpp's.
#include "track_file.h"

#include "file_reasons.h"

#include <cerrno>

bool TrackFile::open(const std::string& path, std::string& reason)
{
    close();
    // Checked before the open, so a device is never opened at all.
    if (const char* notAFile = notAFileReason(path)) {
        reason = notAFile;
        return false;
    }
    const int opened = openDescriptor(path);
    if (opened < 0) {
        reason = openFailureReason(errno);
        return false;
    }
    // And what was opened: a named pipe may have taken the file's place after the check, and on
    // Windows a console or a pipe passes it (the device names are no files to it). Reading one
    // could wait for good.
    unsigned int mode = 0;
    uint64_t bytes = 0;
    const bool known = statDescriptor(opened, mode, bytes);
    if (!known || fileTypeOfMode(mode) != std::filesystem::file_type::regular) {
        const int error = errno;
        closeDescriptor(opened);
        reason = known ? notAFileReason(fileTypeOfMode(mode)) : openFailureReason(error);
        return false;
    }
    fd = opened;
    return true;
}

size_t TrackFile::read(void* buffer, size_t bytes)
{
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (fd >= 0 && done < bytes) {
        // A stop signal's EINTR ends the read short; the render stops at its next block.
        const int64_t got = readSome(fd, out + done, bytes - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool TrackFile::size(uint64_t& bytes) const
{
    unsigned int mode = 0;
    return fd >= 0 && statDescriptor(fd, mode, bytes);
}

void TrackFile::close()
{
    if (fd >= 0) closeDescriptor(fd);
    fd = -1;
}
