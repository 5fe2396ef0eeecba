// A recording's file on Windows: a handle written at explicit offsets, so the header can be
// rewritten while the data grows.
#include "recording_file.h"

#include <windows.h>

static FileWriteFault faultOf(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? FileWriteFault::diskFull : FileWriteFault::failed;
}

static HANDLE handleOf(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

FileWriteFault RecordingFile::create(const std::filesystem::path& path)
{
    close();
    // CREATE_NEW fails when the name exists. FILE_SHARE_READ lets other programs read the
    // recording while it grows, but not write to it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return faultOf(GetLastError());
    handle = reinterpret_cast<intptr_t>(file);
    end = 0;
    return FileWriteFault::none;
}

FileWriteFault RecordingFile::writeAt(uint64_t offset, const void* bytes, size_t count)
{
    const auto* data = static_cast<const char*>(bytes);
    while (count > 0) {
        // The offset travels in two 32-bit halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and
        // Offset 0x40000000. The handle was opened without FILE_FLAG_OVERLAPPED, so WriteFile
        // still returns after the write is done.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // WriteFile takes a 32-bit count, so a larger block goes out in pieces of at most 1 GiB.
        const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(handleOf(handle), data, chunk, &written, &at)) return faultOf(GetLastError());
        // Success with nothing written would keep the loop going forever.
        if (written == 0) return FileWriteFault::diskFull;
        data += written;
        offset += written;
        count -= written;
    }
    return FileWriteFault::none;
}

FileWriteFault RecordingFile::sync()
{
    return FlushFileBuffers(handleOf(handle)) ? FileWriteFault::none : faultOf(GetLastError());
}

void RecordingFile::close()
{
    if (handle == kClosed) return;
    CloseHandle(handleOf(handle));
    handle = kClosed;
}
