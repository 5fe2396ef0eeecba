#include "whole_file.h"

#include <windows.h>

#include <system_error>

namespace {

// No settings file comes near this; a huge file in its place would.
constexpr LONGLONG kLargestFile = LONGLONG{1} << 20;

struct FileHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    explicit FileHandle(HANDLE h) : handle(h) {}
    ~FileHandle() { close(); }
    bool close()
    {
        const bool closed = handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
        handle = INVALID_HANDLE_VALUE;
        return closed;
    }
    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
};

bool writeAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool readWholeFile(const std::filesystem::path& path, std::string& bytes)
{
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || GetFileType(file.handle) != FILE_TYPE_DISK) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size) || size.QuadPart > kLargestFile) return false;
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.handle, chunk, sizeof chunk, &got, nullptr)) return false;
        if (got == 0) return true;
        bytes.append(chunk, got);
        if (bytes.size() > static_cast<size_t>(kLargestFile)) return false;  // grew while being read
    }
}

// ReplaceFileW keeps the old file's attributes and access rights; a first save has nothing to
// replace and simply moves the new file into place.
bool replaceFile(const std::filesystem::path& path, std::string_view bytes, NewFileAccess)
{
    if (!makeParentFolder(path)) return false;
    // One fixed name: only one copy of the program runs per logon, and a leftover is replaced.
    std::filesystem::path temporary = path;
    temporary += L".tmp";
    FileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file.valid()) return false;
    bool ok = writeAll(file.handle, bytes) && FlushFileBuffers(file.handle) != 0;
    ok = file.close() && ok;
    if (ok) {
        ok = ReplaceFileW(path.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                          nullptr) != 0;
        if (!ok && GetLastError() == ERROR_FILE_NOT_FOUND) {
            ok = MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        }
    }
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}
