// Where recordings go by default on Linux: the real xdg-user-dir reads a user-dirs.dirs of the
// test's own, with HOME in a temporary folder, so the machine's user never counts.
#include "music_folder.h"

#include "test_support_posix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "<root>" stands for the case's temporary folder.
std::string inRoot(std::string text, const fs::path& root)
{
    for (size_t at = text.find("<root>"); at != std::string::npos; at = text.find("<root>", at)) {
        text.replace(at, 6, root.string());
        at += root.string().size();
    }
    return text;
}

TEST(MusicFolderLinux, XdgUserDirsAnswerOrHomeMusicNeverARelativePath)
{
    struct Case {
        const char* name;
        std::optional<std::string> home;           // unset when none
        std::optional<std::string> musicDirLine;  // user-dirs.dirs' line; no file when none
        std::string expected;                     // empty: no music folder to offer
    };
    const std::vector<Case> cases = {
        {"named in user-dirs.dirs", "<root>/home", R"(XDG_MUSIC_DIR="$HOME/Tunes")", "<root>/home/Tunes"},
        {"set to the home folder itself", "<root>/home", R"(XDG_MUSIC_DIR="$HOME/")", "<root>/home/Music"},
        {"no user-dirs.dirs", "<root>/home", std::nullopt, "<root>/home/Music"},
        {"a space in the music folder", "<root>/home", R"(XDG_MUSIC_DIR="$HOME/My Music")", "<root>/home/My Music"},
        {"a space in the home folder", "<root>/a home", R"(XDG_MUSIC_DIR="$HOME/Tunes")", "<root>/a home/Tunes"},
        {"outside the home folder", "<root>/home", R"(XDG_MUSIC_DIR="<root>/shared music")", "<root>/shared music"},
        {"relative in user-dirs.dirs", "<root>/home", R"(XDG_MUSIC_DIR="Tunes")", "<root>/home/Music"},
        {"HOME unset", std::nullopt, std::nullopt, ""},
        {"HOME unset, music under it", std::nullopt, R"(XDG_MUSIC_DIR="$HOME/Tunes")", ""},
        {"HOME relative", "home", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::TempFolder root;
        const fs::path config = root / "config";
        fs::create_directories(config);
        const std::optional<std::string> homeValue = c.home ? std::optional(inRoot(*c.home, root.path())) : std::nullopt;
        if (homeValue) fs::create_directories(root.path() / *homeValue);
        if (c.musicDirLine) {
            test_support::writeFile(config / "user-dirs.dirs", inRoot(*c.musicDirLine, root.path()) + "\n");
        }
        const test_support::ScopedEnv home("HOME", homeValue);
        const test_support::ScopedEnv configHome("XDG_CONFIG_HOME", config.string());
        // xdg-user-dir takes one from the environment before the file's default.
        const test_support::ScopedEnv musicDir("XDG_MUSIC_DIR", std::nullopt);

        EXPECT_EQ(musicFolder(), fs::path(inRoot(c.expected, root.path())));
    }
}

}  // namespace
