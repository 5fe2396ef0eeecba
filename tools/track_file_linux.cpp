#include "track_file.h"

#include "file_reasons.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool TrackFile::open(const std::string& path, std::string& reason)
{
    close();
    // Checked before the open, so a device is never opened at all.
    if (const char* notAFile = notAFileReason(path)) {
        reason = notAFile;
        return false;
    }
    // Should a named pipe take the file's place after the check, O_NONBLOCK still returns at once,
    // and fstat tells what was opened.
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        reason = openFailureReason(errno);
        return false;
    }
    struct stat held {};
    const bool known = ::fstat(opened, &held) == 0;
    if (!known || !S_ISREG(held.st_mode)) {
        const int error = errno;
        ::close(opened);
        reason = known ? notAFileReason(fileTypeOfMode(held.st_mode)) : openFailureReason(error);
        return false;
    }
    // A network file system may honour O_NONBLOCK on files too; reads should wait for their data.
    ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    fd = opened;
    return true;
}

size_t TrackFile::read(void* buffer, size_t bytes)
{
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (fd >= 0 && done < bytes) {
        // A stop signal's EINTR ends the read short; the render stops at its next block.
        const ssize_t got = ::read(fd, out + done, bytes - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool TrackFile::seek(int64_t offset, int origin)
{
    return fd >= 0 && ::lseek(fd, static_cast<off_t>(offset), origin) >= 0;
}

bool TrackFile::tell(int64_t& position) const
{
    const off_t at = fd >= 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
    position = at;
    return at >= 0;
}

bool TrackFile::size(uint64_t& bytes) const
{
    struct stat held {};
    if (fd < 0 || ::fstat(fd, &held) != 0) return false;
    bytes = static_cast<uint64_t>(held.st_size);
    return true;
}

void TrackFile::close()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}
