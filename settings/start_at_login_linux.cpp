// Starting at login on Linux: the autostart desktop entry $XDG_CONFIG_HOME/autostart/corvane.desktop.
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

    // Only the path is brought up to date: the user's and the desktop's own keys stay. A failure
    // keeps the old entry.
    if (const std::string exe = exePath(); !exe.empty()) {
        replaceFile(entry, withExecValue(text, autostartExecValue(exe)));
    }
    return true;
}
