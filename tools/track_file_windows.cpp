#include "track_file.h"

#include "file_reasons.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

bool TrackFile::open(const std::string& path, std::string& reason)
{
    close();
    if (const char* notAFile = notAFileReason(path)) {
        reason = notAFile;
        return false;
    }
    // The narrow path, in the ANSI code page as the command line gives it.
    const int opened = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (opened < 0) {
        reason = openFailureReason(errno);
        return false;
    }
    // A console or a pipe can pass the check above (the device names are no files to it), and
    // reading one could wait for good.
    struct _stat64 held {};
    const bool known = ::_fstat64(opened, &held) == 0;
    if (!known || (held.st_mode & _S_IFMT) != _S_IFREG) {
        const int error = errno;
        ::_close(opened);
        reason = known ? notAFileReason(fileTypeOfMode(held.st_mode)) : openFailureReason(error);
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
        const size_t ask = bytes - done < INT_MAX ? bytes - done : INT_MAX;
        const int got = ::_read(fd, out + done, static_cast<unsigned int>(ask));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool TrackFile::seek(int64_t offset, int origin) { return fd >= 0 && ::_lseeki64(fd, offset, origin) >= 0; }

bool TrackFile::tell(int64_t& position) const
{
    position = fd >= 0 ? ::_telli64(fd) : -1;
    return position >= 0;
}

bool TrackFile::size(uint64_t& bytes) const
{
    struct _stat64 held {};
    if (fd < 0 || ::_fstat64(fd, &held) != 0) return false;
    bytes = static_cast<uint64_t>(held.st_size);
    return true;
}

void TrackFile::close()
{
    if (fd >= 0) ::_close(fd);
    fd = -1;
}
