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
    int fd = -1;
};
