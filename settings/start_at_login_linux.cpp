#include "start_with_windows.h"

#include "config_folder.h"
#include "desktop_entry.h"
#include "exe_path.h"
#include "whole_file.h"

#include <cerrno>
#include <unistd.h>

static std::filesystem::path autostartEntryPath()
{
    const std::filesystem::path config = userConfigFolder();
    return config.empty() ? config : config / "autostart" / "corvane.desktop";
}

bool setStartWithWindows(bool enable)
{
    const std::filesystem::path entry = autostartEntryPath();
    if (entry.empty()) return false;
    if (!enable) return ::unlink(entry.c_str()) == 0 || errno == ENOENT;

    const std::string exe = exePath();
    if (exe.empty()) return false;
    return replaceFile(entry, autostartEntryText(exe));
}

bool readStartWithWindows()
{
    const std::filesystem::path entry = autostartEntryPath();
    if (entry.empty()) return false;
    std::string text;
    if (!readWholeFile(entry, text) || !isActiveDesktopEntry(text)) return false;

    setStartWithWindows(true);  // brings the path up to date; a failure keeps the old entry
    return true;
}
