#include "exe_path.h"

#include <unistd.h>

std::string exePath()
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
