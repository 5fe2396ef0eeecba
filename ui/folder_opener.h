// Shows a folder in the desktop's file manager. Main thread.
#pragma once

#include <filesystem>

// xdg-open on Linux, the shell's "open" on Windows; false when nothing could be started.
bool openFolder(const std::filesystem::path& folder);
