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

bool setStartAtLogin(bool enable)
{
    const std::filesystem::path entry = autostartEntryPath();
    if (entry.empty()) return false;
    if (!enable) return ::unlink(entry.c_str()) == 0 || errno == ENOENT;

    const std::string exe = exePath();
    if (exe.empty()) return false;
    return replaceFile(entry, autostartEntryText(exe));
}

// The entry's text, when it is present.
static std::optional<std::string> presentEntryText(const std::filesystem::path& entry)
{
    std::string text;
    if (entry.empty() || !readWholeFile(entry, text) || !isActiveDesktopEntry(text)) return std::nullopt;
    return text;
}

bool readStartAtLogin()
{
    return presentEntryText(autostartEntryPath()).has_value();
}

void updateStartAtLoginPath()
{
    const std::filesystem::path entry = autostartEntryPath();
    const std::optional<std::string> text = presentEntryText(entry);
    if (!text) return;
    // Only the path is brought up to date: the user's and the desktop's own keys stay.
    if (const std::string exe = exePath(); !exe.empty()) {
        replaceFile(entry, withExecValue(*text, autostartExecValue(exe)));
    }
}
