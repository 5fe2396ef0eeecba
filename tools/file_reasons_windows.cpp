/*
 * Looks up a path with _stat64 and translates its mode bits; any failed lookup counts as
 * not_found.
 */
#include "file_reasons.h"

#include <sys/stat.h>

std::filesystem::file_type fileTypeAt(const std::string& path)
{
    struct _stat64 info {};
    if (::_stat64(path.c_str(), &info) != 0) return std::filesystem::file_type::not_found;
    return fileTypeOfMode(info.st_mode);
}

std::filesystem::file_type fileTypeOfMode(unsigned int mode)
{
    using type = std::filesystem::file_type;
    // The mode also carries permission bits, which have to be masked off before the type can match
    // a case.
    switch (mode & _S_IFMT) {
    case _S_IFREG:
        return type::regular;
    case _S_IFDIR:
        return type::directory;
    case _S_IFCHR:
        return type::character;
    case _S_IFIFO:
        return type::fifo;
    default:
        return type::unknown;
    }
}
