#include "exe_path.h"

#include "utf16_windows.h"

#include <windows.h>

// GetModuleFileNameW says nothing of the length it needs: a result that fills the whole buffer may
// have been cut, so the buffer doubles until it doesn't. No Windows path is longer than 32,767.
std::string exePath()
{
    constexpr DWORD kLongestPath = 65536;
    for (DWORD size = MAX_PATH; size <= kLongestPath; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) return {};
        if (length < size) {
            path.resize(length);
            return narrow(path);
        }
    }
    return {};
}
