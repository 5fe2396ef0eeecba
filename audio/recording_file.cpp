// What a recording's file does on every system (recording_file.h); the system calls are
// recording_file_linux.cpp's and recording_file_windows.cpp's.
#include "recording_file.h"

FileWriteFault RecordingFile::append(const void* bytes, size_t count)
{
    const FileWriteFault fault = writeAt(end, bytes, count);
    if (fault == FileWriteFault::none) end += count;
    return fault;
}
