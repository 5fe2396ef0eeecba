// Starting with Windows: the value "Corvane" under the user's Run key, a command line that Windows
// runs at sign-in. It is the only place the choice is kept.
#include "start_at_login.h"

#include "exe_path.h"
#include "utf16_windows.h"

#include <windows.h>

namespace {
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Corvane";
}  // namespace

bool setStartAtLogin(bool enable)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
    bool accepted = false;
    if (enable) {
        const std::string exe = exePath();
        if (!exe.empty()) {
            // Quoted, so a path with spaces stays one program name.
            const std::wstring command = L"\"" + widen(exe) + L"\" --autostart";
            const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
            accepted = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                      bytes) == ERROR_SUCCESS;
        }
    } else {
        const LSTATUS status = RegDeleteValueW(key, kValueName);
        accepted = status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    RegCloseKey(key);
    return accepted;
}

// Only a REG_SZ value counts: one of another type is left alone.
bool readStartAtLogin()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, nullptr);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ;
}

// The whole command is written anew, so an edited command line is put right too.
void updateStartAtLoginPath()
{
    if (readStartAtLogin()) setStartAtLogin(true);
}
