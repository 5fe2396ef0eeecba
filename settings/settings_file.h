// The settings file "corvane.json": read once at start-up, written after a successful start, after
// Auto-Align and "Clear", and at shutdown. Every failure is silent: the program goes on with the
// defaults or with what it holds in memory.
#pragma once

#include "mix_settings.h"

#include <filesystem>
#include <string>
#include <string_view>

// The defaults when the file is missing or isn't a JSON object; a member of the wrong type or value
// is ignored member by member.
MixSettings loadSettings(const std::filesystem::path& path);

// Writes nothing when `settings` has no inputs. The new text goes to a temporary file beside the
// old one and replaces it only once it is safely on disk, so a crash, a power loss or a full disk
// during a save keeps the old settings; the folder is made when missing.
void saveSettings(const MixSettings& settings, const std::filesystem::path& path);

// The two halves of the above without the file, for the fuzzer and the tests.
MixSettings settingsFromJsonText(std::string_view text);
std::string settingsJsonText(const MixSettings& settings);  // empty when it can't be serialised
