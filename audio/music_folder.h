// Where recorded sessions go by default: the user's music folder. Main thread.
#pragma once

#include <filesystem>

// `xdg-user-dir MUSIC` on Linux, ~/Music where it names none; the Music known folder on Windows.
// Empty where there is none (on Linux: without an absolute HOME); never a relative path.
std::filesystem::path musicFolder();
