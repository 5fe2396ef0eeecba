// The user's configuration folder, which holds the settings file and the start-at-login entry.
#pragma once

#include <filesystem>

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; empty when there is no home
// folder. Read anew at every call, so a test can point it elsewhere. On Windows: the executable's
// folder, empty when its path is unknown.
std::filesystem::path userConfigFolder();

// Where the settings file lives: the configuration folder's "corvane/corvane.json" (on Windows
// "corvane.json" beside the executable), or "corvane.json" in the current folder when there is no
// configuration folder. Computed once at start-up; the folder is made on the first save.
std::filesystem::path defaultSettingsPath();
