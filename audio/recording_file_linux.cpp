// A recording's file on Linux: a plain descriptor, pwrite for the header.
#include "recording_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

static FileWriteFault faultOf(int error)
{
    // A used-up quota stops the file from growing just as a full disk does, so both become
    // diskFull.
    return error == ENOSPC || error == EDQUOT ? FileWriteFault::diskFull : FileWriteFault::failed;
}

FileWriteFault RecordingFile::create(const std::filesystem::path& path)
{
    close();
    // O_EXCL turns a name that exists into an error, EEXIST, which faultOf reports as failed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return faultOf(errno);
    handle = fd;
    end = 0;
    return FileWriteFault::none;
}

FileWriteFault RecordingFile::writeAt(uint64_t offset, const void* bytes, size_t count)
{
    const auto* data = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::pwrite(static_cast<int>(handle), data, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        // pwrite may write less than it was asked to, so the loop goes on from where it stopped.
        // Zero bytes for a count above zero would repeat forever, so it counts as a full disk.
        if (written <= 0) return faultOf(written < 0 ? errno : ENOSPC);
        data += written;
        offset += static_cast<uint64_t>(written);
        count -= static_cast<size_t>(written);
    }
    return FileWriteFault::none;
}

FileWriteFault RecordingFile::sync()
{
    return ::fdatasync(static_cast<int>(handle)) == 0 ? FileWriteFault::none : faultOf(errno);
}

void RecordingFile::close()
{
    if (handle == kClosed) return;
    ::close(static_cast<int>(handle));
    handle = kClosed;
}
