// The autostart desktop entry: its text and how to tell whether a file is one.
#pragma once

#include <string>
#include <string_view>

// An Exec value that runs `exePath` with --autostart: the path in double quotes with the desktop
// entry's escapes for quoting, field codes and string values.
std::string autostartExecValue(std::string_view exePath);

// The whole file written for `exePath`.
std::string autostartEntryText(std::string_view exePath);

// A file counts as an autostart entry when it has a [Desktop Entry] group that no desktop switched
// off: Hidden=true, X-GNOME-Autostart-enabled=false (GNOME, Cinnamon) or
// X-MATE-Autostart-enabled=false.
bool isActiveDesktopEntry(std::string_view text);

// Whether the [Desktop Entry] group's Exec line runs a Corvane executable: its program's file name
// is "corvane", or `exeFileName`, the running executable's. Another program's entry isn't Corvane's
// to rewrite, nor one without an Exec line.
bool runsCorvane(std::string_view text, std::string_view exeFileName);

// `text` without the lines that switch its [Desktop Entry] off (those named above); every other
// line stays as it was.
std::string withoutOffSwitches(std::string_view text);

// `text` with the [Desktop Entry] group's Exec line set to `execValue` (added after the group's
// header when there is none) and every other line kept as it was, so keys that the user or a
// desktop added survive.
std::string withExecValue(std::string_view text, std::string_view execValue);
