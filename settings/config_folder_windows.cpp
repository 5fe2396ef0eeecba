// On Windows the settings file sits beside the executable, as a portable program's do.
#include "config_folder.h"

#include "exe_path.h"
#include "utf16_windows.h"

#include <system_error>

// The executable's folder; empty when Windows doesn't give the executable's path.
std::filesystem::path userConfigFolder()
{
    const std::string exe = exePath();
    if (exe.empty()) return {};
    return std::filesystem::path(widen(exe)).parent_path();
}

// No folder is made: the executable's folder exists.
std::filesystem::path defaultSettingsPath()
{
    const std::filesystem::path folder = userConfigFolder();
    if (!folder.empty()) return folder / L"corvane.json";
    std::error_code error;
    return std::filesystem::current_path(error) / L"corvane.json";
}
