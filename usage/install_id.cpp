/*
 * Returns the stored id when its length is right, and otherwise builds a new one, tries to store
 * it and returns it.
 */
#include "install_id.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <system_error>

std::string makeInstallId(bool (*secureRandom32)(uint32_t& value))
{
    std::array<uint8_t, 16> b{};
    for (size_t i = 6; i < b.size(); ++i) {
        uint32_t draw = 0;
        if (!secureRandom32(draw)) return {};
        b[i] = static_cast<uint8_t>(draw);
    }
    // Only the top bits are replaced: a random 0xff becomes 0x7f here and 0xbf in byte 8.
    b[6] = static_cast<uint8_t>(0x70 | (b[6] & 0x0f));
    b[8] = static_cast<uint8_t>(0x80 | (b[8] & 0x3f));
    using namespace std::chrono;
    const auto ms = static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    // The highest byte goes first, shifted by 40 and the last by 0, so ids made in later
    // milliseconds sort after earlier ones.
    for (size_t i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));

    // 32 hex digits, 4 hyphens and the closing null.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string loadOrCreateInstallId(const std::string& product)
{
    const std::filesystem::path base = installIdBaseFolder();
    if (base.empty()) return {};
    const std::filesystem::path folder = base / product;
    const std::filesystem::path file = folder / "analytics_install";

    std::string id = readInstallIdLine(file);
    if (id.size() == 36) return id;

    id = makeInstallId(secureRandom32);
    if (id.empty()) return id;
    // With an error_code a failure doesn't throw, and the new id is still returned.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    storeInstallId(file, id);
    return id;
}
