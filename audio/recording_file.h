// A file that grows while a session records, with its header rewritten in place now and then so a
// crash leaves it readable. The writer's thread alone uses one; nothing here runs on an audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

enum class FileWriteFault { none, diskFull, failed };

class RecordingFile {
public:
    RecordingFile() = default;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile() { close(); }

    // A new file; one that exists already is not touched (failed).
    FileWriteFault create(const std::filesystem::path& path);
    FileWriteFault append(const void* bytes, size_t count);
    FileWriteFault writeAt(uint64_t offset, const void* bytes, size_t count);
    // On the disk, not only in the system's cache: what a power cut keeps.
    FileWriteFault sync();
    void close();
    bool isOpen() const { return handle != kClosed; }

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t handle = kClosed;
    uint64_t end = 0;
};
