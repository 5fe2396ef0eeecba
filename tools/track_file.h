// A track on disk, opened only when it is a regular file and without waiting on anything to open
// it: an open of a named pipe (or of some devices) waits for good, out of reach of the stop
// signals, which end the render between blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TrackFile {
public:
    TrackFile() = default;
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;
    ~TrackFile() { close(); }

    // False with the reason ("there's no such file", "it's a named pipe, not a file", ...).
    bool open(const std::string& path, std::string& reason);
    // Fewer bytes than asked only at the end, or when reading fails.
    size_t read(void* buffer, size_t bytes);
    // `origin` as in SEEK_SET, SEEK_CUR and SEEK_END.
    bool seek(int64_t offset, int origin);
    bool tell(int64_t& position) const;
    bool size(uint64_t& bytes) const;
    void close();

private:
    // [SECTION] Each system's own (track_file_linux.cpp, track_file_windows.cpp)
    // A descriptor open for reading that no open waited on, or -1 with errno set.
    static int openDescriptor(const std::string& path);
    // The descriptor's st_mode and size; false with errno set.
    static bool statDescriptor(int descriptor, unsigned int& mode, uint64_t& bytes);
    // One read of at most `bytes`: what it gave, 0 at the end, below 0 where it failed.
    static int64_t readSome(int descriptor, void* into, size_t bytes);
    static void closeDescriptor(int descriptor);

    int fd = -1;
};
