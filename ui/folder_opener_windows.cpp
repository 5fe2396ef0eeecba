// Opening a folder on Windows: the shell's "open", which shows it in Explorer.
#include "folder_opener.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

bool openFolder(const std::filesystem::path& folder)
{
    // ShellExecute's result above 32 is success; its type is only kept for old programs.
    const auto result =
        reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}
