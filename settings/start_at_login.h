// Starting the program at login with --autostart, so it comes up hidden and starts mixing with the
// saved mics. On Linux the switch is the autostart entry $XDG_CONFIG_HOME/autostart/corvane.desktop,
// on Windows the value "Corvane" under the user's Run key; it is never kept in the settings file.
#pragma once

// Writes the entry with the current executable path (enable) or removes it (disable; an entry that
// isn't there counts as removed). On Linux, enabling over a switched-off entry of Corvane's removes
// only what switched it off and keeps its other lines. False when the change couldn't be made; then
// nothing changed.
bool setStartAtLogin(bool enable);

// Whether the entry is present: a [Desktop Entry] of Corvane's (its Exec runs a Corvane executable)
// that no desktop switched off (on Windows: a REG_SZ value; one of another type isn't present).
// Reads only.
bool readStartAtLogin();

// At start-up: a present entry gets the current executable path in its command (the Exec line, its
// other lines kept), so a moved program still starts at login; one that isn't present, another
// program's among them, is left exactly as it is. A failure keeps the old entry.
void updateStartAtLoginPath();
