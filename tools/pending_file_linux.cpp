#include "pending_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where an unnamed file can be linked from without privileges (linkat's AT_EMPTY_PATH needs them).
std::string linkablePath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file system (or the kernel) has no unnamed files; anything else is the folder's own failure.
bool unnamedFilesUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string randomSuffix()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix(6, 'X');
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    return suffix;
}

}  // namespace

PendingFile::~PendingFile()
{
    if (unnamed >= 0) ::close(unnamed);  // the unnamed file goes with its last descriptor
    if (!temporary.empty()) std::remove(temporary.c_str());
}

int PendingFile::create(const std::string& path, std::string& error)
{
    target = path;
    if (refuseWhatIsNoFile(error)) return -1;
    unnamed = ::open(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (unnamed < 0 && !unnamedFilesUnsupported(errno)) {
        error = folderNotWritable();
        return -1;
    }
    if (unnamed >= 0 && ::access(linkablePath(unnamed).c_str(), F_OK) == 0) {
        ::fchmod(unnamed, 0644);  // as the named temporary file has it, whatever the umask
        const int writer = ::fcntl(unnamed, F_DUPFD_CLOEXEC, 0);
        if (writer >= 0) return writer;
    }
    if (unnamed >= 0) ::close(unnamed);
    unnamed = -1;
    return createBeside(error);
}

bool PendingFile::commit(std::string& error)
{
    // Checked again: the work may have taken hours.
    if (refuseWhatIsNoFile(error)) return false;
    if (unnamed >= 0) {
        // linkat can't replace a file: the unnamed file gets a temporary name first, and rename
        // then replaces the target in one step.
        const std::string source = linkablePath(unnamed);
        for (int attempt = 0; attempt < 100 && temporary.empty(); ++attempt) {
            const std::string name = target + ".partial-" + randomSuffix();
            if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporary = name;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (temporary.empty()) {
            error = "Can't write " + target + ".";
            return false;
        }
        ::close(unnamed);
        unnamed = -1;
    }
    return renameOverTarget(error);
}
