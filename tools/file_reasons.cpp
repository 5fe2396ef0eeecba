/*
 * Maps a file type or an errno value to a short clause for a message; for a type, nullptr means
 * nothing stands in the way.
 */
#include "file_reasons.h"

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

const char* notAFileReason(const std::string& path) { return notAFileReason(fileTypeAt(path)); }

const char* notAFileReason(fs::file_type type)
{
    switch (type) {
    // A missing file passes, since a path about to be written needn't exist yet.
    case fs::file_type::none:
    case fs::file_type::not_found:
    case fs::file_type::regular:
        return nullptr;
    case fs::file_type::directory:
        return "it's a folder";
    case fs::file_type::character:
    case fs::file_type::block:
        return "it's a device, not a file";
    case fs::file_type::fifo:
        return "it's a named pipe, not a file";
    case fs::file_type::socket:
        return "it's a socket, not a file";
    default:
        return "it isn't a regular file";
    }
}

std::string openFailureReason(int error)
{
    switch (error) {
    case ENOENT:
    // For a/b.wav this comes up when a is a file rather than a folder.
    case ENOTDIR:
        return "there's no such file";
    case EACCES:
    case EPERM:
        return "it isn't readable (permission denied)";
    default:
        return std::string("the system says \"") + std::strerror(error) + "\"";
    }
}
