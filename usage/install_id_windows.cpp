// The install id under %APPDATA%\<product>\analytics_install, made from rand_s.
#define _CRT_RAND_S
#include "usage_ping.h"

#include <array>
#include <chrono>
#include <cstdio>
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

// A version 7 UUID: 48 bits of Unix time in milliseconds, then random bits with the version and
// variant fields set; one 32-bit draw per random byte.
std::string makeInstallId()
{
    std::array<uint8_t, 16> b{};
    for (size_t i = 6; i < b.size(); ++i) {
        unsigned int draw = 0;
        if (rand_s(&draw) != 0) return {};
        b[i] = static_cast<uint8_t>(draw);
    }
    b[6] = static_cast<uint8_t>(0x70 | (b[6] & 0x0f));
    b[8] = static_cast<uint8_t>(0x80 | (b[8] & 0x3f));
    using namespace std::chrono;
    const auto ms = static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    for (size_t i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));

    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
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

    id = makeInstallId();
    if (id.empty()) return id;
    // A failure to store it is ignored; the next attempt makes a new one.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << id;
    return id;
}
