#include "exe_path.h"

#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

static std::string linkedExePath()
{
    // readlink gives no length up front and truncates silently: a result that fills the whole
    // buffer may have been cut, so grow until it doesn't.
    constexpr size_t kLongestPath = size_t{1} << 20;
    for (size_t size = 256; size <= kLongestPath; size *= 2) {
        std::string path(size, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
    }
    return {};
}

static bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string exePath()
{
    std::string path = linkedExePath();
    // After a package upgrade has replaced the running file, the kernel names the old one
    // "<path> (deleted)". The new file at <path> is the program to start next time; without one
    // the path is unknown. The running file's link count tells a deleted one from a name that
    // merely ends that way.
    static constexpr std::string_view kDeleted = " (deleted)";
    struct stat running {};
    if (!path.ends_with(kDeleted) || ::stat("/proc/self/exe", &running) != 0 || running.st_nlink > 0) return path;
    path.resize(path.size() - kDeleted.size());
    return isExecutableFile(path) ? path : std::string{};
}
