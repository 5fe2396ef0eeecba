#include "track_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int TrackFile::openDescriptor(const std::string& path)
{
    // Should a named pipe take the file's place after TrackFile::open's check of the path,
    // O_NONBLOCK still returns at once, and the check of what was opened refuses it.
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A network file system may honour O_NONBLOCK on files too; reads should wait for their data.
    if (opened >= 0) ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    return opened;
}

bool TrackFile::statDescriptor(int descriptor, unsigned int& mode, uint64_t& bytes)
{
    struct stat held {};
    if (::fstat(descriptor, &held) != 0) return false;
    mode = held.st_mode;
    bytes = static_cast<uint64_t>(held.st_size);
    return true;
}

int64_t TrackFile::readSome(int descriptor, void* into, size_t bytes) { return ::read(descriptor, into, bytes); }

void TrackFile::closeDescriptor(int descriptor) { ::close(descriptor); }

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
