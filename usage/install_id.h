// The anonymous install id the usage ping sends: 36 characters kept in the configuration folder's
// <product>/analytics_install (on Windows %APPDATA%\<product>\analytics_install).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A first line of exactly 36 characters is used as it is; otherwise a new version 7 UUID is made and
// stored. Empty when there is no such folder (APPDATA unset) or no secure random source.
std::string loadOrCreateInstallId(const std::string& product);

// A new version 7 UUID: 48 bits of Unix time in milliseconds, then random bits from one call of
// `secureRandom32` per byte, with the version and variant fields set. Empty when a draw fails.
std::string makeInstallId(bool (*secureRandom32)(uint32_t& value));

// [SECTION] What each system gives it (install_id_linux.cpp, install_id_windows.cpp)

// The folder that holds <product>/analytics_install; empty when there is none.
std::filesystem::path installIdBaseFolder();
// The file's first line (enough of it to tell a 36-character id); empty when it can't be read.
std::string readInstallIdLine(const std::filesystem::path& file);
// Writes the id; a failure is ignored, and the next attempt makes a new one.
void storeInstallId(const std::filesystem::path& file, const std::string& id);
// One draw from the system's secure random source; false when it gave none.
bool secureRandom32(uint32_t& value);
