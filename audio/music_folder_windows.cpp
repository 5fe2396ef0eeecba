// The music folder on Windows: the Music known folder.
#include "music_folder.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

std::filesystem::path musicFolder()
{
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Music, KF_FLAG_CREATE, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}
