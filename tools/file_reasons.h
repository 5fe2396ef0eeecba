// Why a path can't serve as a track, a mix or a report, in the words of the renderer's messages.
// Tracks are read, and mixes and reports replaced, only as regular files: opening a named pipe or
// a device can wait for good, and renaming over one replaces the node itself.
#pragma once

#include <filesystem>
#include <string>

// "it's a folder", "it's a device, not a file", ... for what stands at `path` now (links
// followed); nullptr for a regular file, for nothing at all, or when the system can't tell.
const char* notAFileReason(const std::string& path);
const char* notAFileReason(std::filesystem::file_type type);

// Why opening a track for reading failed with this errno value.
std::string openFailureReason(int error);

// [SECTION] Each system's own
// What stands at `path` (links followed; not_found also when the system can't tell), the path
// read as the command line gives it: bytes on Linux, the ANSI code page on Windows.
std::filesystem::file_type fileTypeAt(const std::string& path);
// The type that a stat's st_mode names.
std::filesystem::file_type fileTypeOfMode(unsigned int mode);
