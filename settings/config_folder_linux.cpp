/*
 * Finds the settings path through a chain of fallbacks, from the environment to the user database
 * to the current folder, where an empty path from one function tells its caller to try the next.
 */
#include "config_folder.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

static std::filesystem::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so found must be checked too. The
    // strings it points to live in buffer, and the returned path copies them before buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return found->pw_dir;
    }
    return {};
}

std::filesystem::path userConfigFolder()
{
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') return config;
    const std::filesystem::path home = homeFolder();
    return home.empty() ? home : home / ".config";
}

std::filesystem::path defaultSettingsPath()
{
    const std::filesystem::path config = userConfigFolder();
    if (!config.empty()) return config / "corvane" / "corvane.json";
    std::error_code error;
    return std::filesystem::current_path(error) / "corvane.json";
}
