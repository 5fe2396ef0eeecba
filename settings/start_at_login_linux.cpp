// Starting at login on Linux: the autostart desktop entry $XDG_CONFIG_HOME/autostart/corvane.desktop.
#include "start_at_login.h"

#include "config_folder.h"
#include "desktop_entry.h"
#include "exe_path.h"
#include "whole_file.h"

#include <cerrno>
#include <optional>
#include <unistd.h>

static std::filesystem::path autostartEntryPath()
{
    const std::filesystem::path config = userConfigFolder();
    return config.empty() ? config : config / "autostart" / "corvane.desktop";
}

static std::string exeFileName(const std::string& exe) { return std::filesystem::path(exe).filename().string(); }

// The entry's text, when the file holds a [Desktop Entry] of Corvane's; switched off or not.
static std::optional<std::string> corvaneEntryText(const std::filesystem::path& entry, const std::string& exe)
{
    std::string text;
    if (entry.empty() || !readWholeFile(entry, text) || !isActiveDesktopEntry(withoutOffSwitches(text)) ||
        !runsCorvane(text, exeFileName(exe)))
        return std::nullopt;
    return text;
}

bool setStartAtLogin(bool enable)
{
    const std::filesystem::path entry = autostartEntryPath();
    if (entry.empty()) return false;
    if (!enable) return ::unlink(entry.c_str()) == 0 || errno == ENOENT;

    const std::string exe = exePath();
    if (exe.empty()) return false;
    // Switching an entry back on keeps the lines the user and the desktop added (its delay, the
    // desktops it shows in); only what switched it off goes.
    const std::optional<std::string> old = corvaneEntryText(entry, exe);
    const std::string text =
        old ? withExecValue(withoutOffSwitches(*old), autostartExecValue(exe)) : autostartEntryText(exe);
    return replaceFile(entry, text);
}

// The entry's text, when it is present.
static std::optional<std::string> presentEntryText(const std::filesystem::path& entry, const std::string& exe)
{
    std::optional<std::string> text = corvaneEntryText(entry, exe);
    if (!text || !isActiveDesktopEntry(*text)) return std::nullopt;
    return text;
}

bool readStartAtLogin()
{
    return presentEntryText(autostartEntryPath(), exePath()).has_value();
}

void updateStartAtLoginPath()
{
    const std::string exe = exePath();
    if (exe.empty()) return;
    const std::filesystem::path entry = autostartEntryPath();
    // Only the path is brought up to date: the user's and the desktop's own keys stay.
    if (const std::optional<std::string> text = presentEntryText(entry, exe)) {
        replaceFile(entry, withExecValue(*text, autostartExecValue(exe)));
    }
}
