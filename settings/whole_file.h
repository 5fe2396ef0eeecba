// Small files read and written whole; a replaced file is always either the old one or the new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// False when the file can't be opened or read, or isn't a regular file of at most 1 MiB: a FIFO,
// a device or a runaway file in its place reads as no file.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes);

// Who may read a file that replaceFile makes; a replaced file keeps the permissions it had.
enum class NewFileAccess {
    usual,      // as the umask allows
    ownerOnly,  // 0600 on Linux; on Windows the folder's access rights decide either way
};

// Writes `bytes` to a temporary file in the same folder, flushes it to disk and renames it over
// `path`, keeping the old file's permissions; makes the folder when missing. Only a regular file is
// replaced, or none made. When `path` is a symbolic link, its target is replaced instead and the
// link stays, but only when that target is a regular file of this user's (on Linux). On any failure
// or refusal the old file is untouched, the temporary file is gone and the result is false.
bool replaceFile(const std::filesystem::path& path, std::string_view bytes,
                 NewFileAccess access = NewFileAccess::usual);

// [SECTION] Shared by each system's replaceFile
// Makes the folder `path` goes in when it is missing; false when that fails.
bool makeParentFolder(const std::filesystem::path& path);
