#include "whole_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// No settings file or desktop entry comes near this; a link to /dev/zero or a huge file would.
static constexpr off_t kLargestFile = off_t{1} << 20;

bool readWholeFile(const std::filesystem::path& path, std::string& bytes)
{
    // Non-blocking, so a FIFO in the file's place can't hold the open; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestFile) {
        ::close(fd);
        return false;
    }
    char chunk[16384];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
        if (bytes.size() > static_cast<size_t>(kLargestFile)) break;  // grew while being read
    }
    ::close(fd);
    return got == 0;
}

static bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The rename is durable only once the folder itself is on disk; a failure here can't undo it.
static void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The end of a chain of symbolic links, so that a file kept elsewhere (dotfiles in a repository)
// stays linked and its target gets the new text; a dangling link leads to the path it names.
// `path` itself when it isn't a link, or when the chain loops.
static std::filesystem::path linkTarget(const std::filesystem::path& path)
{
    constexpr int kMostLinks = 40;  // the kernel's own limit
    std::filesystem::path current = path;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) return current;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) return path;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return path;
}

bool replaceFile(const std::filesystem::path& link, std::string_view bytes)
{
    const std::filesystem::path path = linkTarget(link);
    if (!makeParentFolder(path)) return false;

    // One fixed name: only one copy of the program runs per user, and a leftover from a crash is
    // simply replaced.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;

    struct stat old {};
    bool ok = true;
    if (::stat(path.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(path.parent_path());
    return true;
}
