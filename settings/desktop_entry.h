// The autostart desktop entry: its text and how to tell whether a file is one.
#pragma once

#include <string>
#include <string_view>

// An Exec value that runs `exePath` with --autostart: the path in double quotes with the desktop
// entry's escapes for quoting, field codes and string values.
std::string autostartExecValue(std::string_view exePath);

// The whole file written for `exePath`.
std::string autostartEntryText(std::string_view exePath);

// A file counts as an autostart entry when it has a [Desktop Entry] group that isn't marked
// Hidden=true (which means "removed" to every desktop and is how they switch an entry off).
bool isActiveDesktopEntry(std::string_view text);
