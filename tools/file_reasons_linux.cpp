/*
 * Looks up a path with stat and translates its mode bits; any failed lookup counts as not_found.
 */
#include "file_reasons.h"

#include <sys/stat.h>

std::filesystem::file_type fileTypeAt(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::filesystem::file_type::not_found;
    return fileTypeOfMode(info.st_mode);
}

std::filesystem::file_type fileTypeOfMode(unsigned int mode)
{
    using type = std::filesystem::file_type;
    // No test for a link is needed on behalf of fileTypeAt, as stat reports what a link leads to.
    if (S_ISREG(mode)) return type::regular;
    if (S_ISDIR(mode)) return type::directory;
    if (S_ISCHR(mode)) return type::character;
    if (S_ISBLK(mode)) return type::block;
    if (S_ISFIFO(mode)) return type::fifo;
    if (S_ISSOCK(mode)) return type::socket;
    return type::unknown;
}
