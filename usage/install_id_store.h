// What each system gives the install id: where it lives, how its file is read and written, and the
// secure random draw that makes a new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The folder that holds <product>/analytics_install; empty when there is none.
std::filesystem::path installIdBaseFolder();
// The file's first line (enough of it to tell a 36-character id); empty when it can't be read.
std::string readInstallIdLine(const std::filesystem::path& file);
// Writes the id; a failure is ignored, and the next attempt makes a new one.
void storeInstallId(const std::filesystem::path& file, const std::string& id);
bool secureRandom32(uint32_t& value);
