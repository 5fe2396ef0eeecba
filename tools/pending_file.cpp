#include "pending_file.h"

#include "file_reasons.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// Paths are UTF-8 on every system (Windows would read a plain string in its ANSI code page).
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
}  // namespace

// Renaming over a device or a named pipe would replace the node itself with the file.
bool PendingFile::refuseWhatIsNoFile(std::string& error) const
{
    const char* notAFile = notAFileReason(target);
    if (notAFile == nullptr) return false;
    error = "Can't write " + target + ": " + notAFile + ".";
    return true;
}

int PendingFile::createBeside(std::string& error)
{
    temporary = target + ".partial-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        temporary.clear();
        error = folderNotWritable();
        return -1;
    }
    // mkstemp's 0600 would hide the result from the user's other programs.
    std::error_code ignored;
    fs::permissions(pathOf(temporary), fs::perms(0644), ignored);
    return fd;
}

bool PendingFile::renameOverTarget(std::string& error)
{
    // Replaces an existing file on every system (Windows' own rename refuses to).
    std::error_code failed;
    fs::rename(pathOf(temporary), pathOf(target), failed);
    if (failed) {
        error = "Can't write " + target + ".";
        return false;
    }
    temporary.clear();
    return true;
}

std::string PendingFile::folderNotWritable() const { return "Can't write " + target + ": its folder isn't writable."; }
