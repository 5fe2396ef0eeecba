#include "whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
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

// Where the new text goes: the end of a chain of symbolic links, so that a file kept elsewhere
// (dotfiles in a repository) stays linked and its target gets the new text.
struct ReplacedFile {
    std::filesystem::path path;
    bool throughLink = false;
};

// `path` itself when it isn't a link; nullopt when a link can't be read or the chain loops.
static std::optional<ReplacedFile> replacedFile(const std::filesystem::path& path)
{
    constexpr int kMostLinks = 40;  // the kernel's own limit
    ReplacedFile file{path, false};
    for (int hop = 0; hop < kMostLinks; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file.path, error))) return file;
        const std::filesystem::path target = std::filesystem::read_symlink(file.path, error);
        if (error) return std::nullopt;
        file.path = target.is_absolute() ? target : file.path.parent_path() / target;
        file.throughLink = true;
    }
    return std::nullopt;
}

// What stands at `name` may be replaced when it is a regular file, or nothing where the path was
// given directly. A link may lead anywhere (as root, into system files and device nodes), so at its
// end only a regular file of this user's is replaced. `old` gets the file's status when there is one.
static bool mayReplace(int folder, const std::string& name, bool throughLink, struct stat& old, bool& exists)
{
    exists = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists) return errno == ENOENT && !throughLink;
    return S_ISREG(old.st_mode) && (!throughLink || old.st_uid == ::geteuid());
}

// The check, the temporary file, the rename and the sync all go through the one open folder: the
// folder checked is the folder written, whatever a link on the way to it does meanwhile.
static bool replaceInFolder(int folder, const std::string& name, bool throughLink, std::string_view bytes,
                            NewFileAccess access)
{
    struct stat old {};
    bool exists = false;
    if (!mayReplace(folder, name, throughLink, old, exists)) return false;

    // One fixed name: only one copy of the program runs per user, and a leftover from a crash is
    // simply replaced.
    const std::string temporary = name + ".tmp";
    ::unlinkat(folder, temporary.c_str(), 0);
    const mode_t newMode = access == NewFileAccess::ownerOnly ? 0600 : 0666;
    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, newMode);
    if (fd < 0) return false;

    bool ok = !exists || ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    // The rename is durable only once the folder itself is on disk; a failure here can't undo it.
    ::fsync(folder);
    return true;
}

bool replaceFile(const std::filesystem::path& path, std::string_view bytes, NewFileAccess access)
{
    const std::optional<ReplacedFile> file = replacedFile(path);
    if (!file) return false;
    // A link's target must already be there, and so must its folder.
    if (!file->throughLink && !makeParentFolder(file->path)) return false;
    const std::filesystem::path folderPath = file->path.parent_path();
    const int folder = ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool replaced = replaceInFolder(folder, file->path.filename().string(), file->throughLink, bytes, access);
    ::close(folder);
    return replaced;
}
