// The install id under %APPDATA%\<product>\analytics_install, made from rand_s.
#define _CRT_RAND_S
#include "install_id.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

std::filesystem::path installIdBaseFolder()
{
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (appData == nullptr || appData[0] == L'\0') return {};
    return appData;
}

// Text mode: a first line ending in CR LF reads without its CR.
std::string readInstallIdLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

bool secureRandom32(uint32_t& value)
{
    unsigned int draw = 0;
    if (rand_s(&draw) != 0) return false;
    value = draw;
    return true;
}

void storeInstallId(const std::filesystem::path& file, const std::string& id)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << id;
}
