// The install id under %APPDATA%\<product>\analytics_install, made from rand_s.
#define _CRT_RAND_S
#include "usage_ping.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

std::filesystem::path appDataFolder()
{
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (appData == nullptr || appData[0] == L'\0') return {};
    return appData;
}

// Text mode: a first line ending in CR LF reads without its CR.
std::string firstLine(const std::filesystem::path& file)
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

}  // namespace

std::string loadOrCreateInstallId(const std::string& product)
{
    const std::filesystem::path appData = appDataFolder();
    if (appData.empty()) return {};
    const std::filesystem::path folder = appData / product;
    const std::filesystem::path file = folder / "analytics_install";

    std::string id = firstLine(file);
    if (id.size() == 36) return id;

    id = makeInstallId(secureRandom32);
    if (id.empty()) return id;
    // A failure to store it is ignored; the next attempt makes a new one.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << id;
    return id;
}
