/*
 * Implements the descriptor calls with the C runtime's low-level I/O, using the 64-bit forms of
 * stat, seek and tell so that sizes and positions past 2 GB fit.
 */
#include "track_file.h"

#include <climits>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Without _O_BINARY the runtime would turn CR LF into LF and stop at a Ctrl+Z byte inside the
// audio.
int TrackFile::openDescriptor(const std::string& path)
{
    // The narrow path, in the ANSI code page as the command line gives it.
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool TrackFile::statDescriptor(int descriptor, unsigned int& mode, uint64_t& bytes)
{
    struct _stat64 held {};
    if (::_fstat64(descriptor, &held) != 0) return false;
    mode = held.st_mode;
    bytes = static_cast<uint64_t>(held.st_size);
    return true;
}

int64_t TrackFile::readSome(int descriptor, void* into, size_t bytes)
{
    // _read returns an int, so one call can't report more than INT_MAX bytes; TrackFile::read
    // loops for the rest.
    const size_t ask = bytes < INT_MAX ? bytes : INT_MAX;
    return ::_read(descriptor, into, static_cast<unsigned int>(ask));
}

void TrackFile::closeDescriptor(int descriptor) { ::_close(descriptor); }

bool TrackFile::seek(int64_t offset, int origin) { return fd >= 0 && ::_lseeki64(fd, offset, origin) >= 0; }

bool TrackFile::tell(int64_t& position) const
{
    position = fd >= 0 ? ::_telli64(fd) : -1;
    return position >= 0;
}
