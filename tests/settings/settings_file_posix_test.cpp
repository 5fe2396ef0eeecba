// The settings file among POSIX files: FIFOs, devices and links in its place, permissions, a full
// disk, and the configuration folder from the XDG variables.
#include "config_folder.h"
#include "settings_fixture.h"
#include "test_support_posix.h"
#include "unreplaceable_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace settings_test;

TEST_F(SettingsFileTest, WhatIsntASmallRegularFileGivesTheDefaults)
{
    const std::string small = "{\"noise_removal\": false}";
    const MixSettings loaded = defaultsWith([](MixSettings& s) { s.sound.noiseRemoval = false; });
    const size_t limit = size_t{1} << 20;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        MixSettings expected;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}, MixSettings{}},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, MixSettings{}},
        // Without care the first blocks start-up for good and the second reads until memory runs out.
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, MixSettings{}},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, MixSettings{}},
        {"1 MiB", [&](const fs::path& p) { writeFile(p, small + std::string(limit - small.size(), ' ')); }, loaded},
        {"past 1 MiB", [&](const fs::path& p) { writeFile(p, small + std::string(limit, ' ')); }, MixSettings{}},
        {"a link to a file", [&](const fs::path& p) {
             writeFile(folder / "elsewhere.json", small);
             fs::create_symlink(folder / "elsewhere.json", p);
         }, loaded},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path path = folder / ("case" + std::to_string(i) + ".json");
        cases[i].make(path);
        EXPECT_EQ(loadSettings(path), cases[i].expected);
    }
}

TEST_F(SettingsFileTest, ReplacingKeepsThePermissionsOfTheOldFile)
{
    writeFile(file, "{}");
    // Set by hand because the umask shapes the mode of a new file. 0640 differs from the 0644 and
    // 0600 that new files usually have, so a mode that wasn't carried over shows.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    saveSettings(withInputs({{"a", 0, 0}}), file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A failed save must leave the previous settings whole: nothing is written in place.
TEST_F(SettingsFileTest, AFailedSaveLeavesTheOldFileAndNoLeftovers)
{
    const std::string old = "{\"noise_removal\": false}";
    // The id of 512 letters makes the JSON text far longer than the 64 bytes allowed below, so the
    // write can't finish.
    const MixSettings next = withInputs({{std::string(512, 'a'), 0, 0}});
    struct Case {
        const char* name;
        std::function<void()> save;
    };
    // Settings without inputs must not replace a file, and the byte 0xff occurs in no valid UTF-8
    // text, so the third row has no JSON form. The size limit ends with its lambda, before the
    // loop reads the file and writes it for the next row.
    const std::vector<Case> cases = {
        {"no inputs", [&] { saveSettings(MixSettings{}, file); }},
        {"disk full", [&] {
             FileSizeLimit limit(64);
             saveSettings(next, file);
         }},
        {"string that isn't UTF-8", [&] { saveSettings(withInputs({{"\xff", 0, 0}}), file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, old);
        c.save();
        EXPECT_EQ(readFile(file), old);
        // The one entry is the settings file itself; a temporary file left behind would make it
        // two.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    }

    // A folder that can't be made (its parent is a file) is silent too.
    writeFile(folder / "not-a-folder", "x");
    saveSettings(next, folder / "not-a-folder" / "corvane.json");
    EXPECT_EQ(readFile(folder / "not-a-folder"), "x");
}

// Settings kept with the user's other dotfiles stay a link into that folder.
TEST_F(SettingsFileTest, SavingThroughALinkReplacesItsTarget)
{
    const MixSettings next = withInputs({{"a", 5, 0}});
    const fs::path dotfiles = folder / "dotfiles";
    struct Case {
        const char* name;
        fs::path linkTo;  // as written in the link
        fs::path target;  // the file it ends at
    };
    const std::vector<Case> cases = {
        {"absolute", dotfiles / "corvane.json", dotfiles / "corvane.json"},
        {"relative", "dotfiles/corvane.json", dotfiles / "corvane.json"},
        {"a link to a link", "chain.json", dotfiles / "corvane.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dotfiles);
        fs::remove(file);
        fs::remove(folder / "chain.json");
        fs::create_directory(dotfiles);
        writeFile(dotfiles / "corvane.json", "{}");
        fs::create_symlink(dotfiles / "corvane.json", folder / "chain.json");
        fs::create_symlink(c.linkTo, file);

        saveSettings(next, file);
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(fs::read_symlink(file), c.linkTo);
        EXPECT_EQ(readFile(c.target), settingsJsonText(next));
        EXPECT_EQ(loadSettings(file), next);
        // No temporary file left on either side of the link.
        EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3);
    }
}

// A link is followed only to a regular file of the user's: as root, one to a device node made it a
// 0666 regular file, and as a user one to a copy of the password file in their folder replaced it.
TEST_F(SettingsFileTest, SavingLeavesAloneWhatIsntTheUsersRegularFile)
{
    const fs::path elsewhere = folder / "elsewhere";
    for (const UnreplaceableFile& c : unreplaceableFiles()) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        fs::remove_all(elsewhere);
        fs::remove(file);
        fs::create_directory(elsewhere);
        c.make(file, elsewhere);
        const std::string before = fileFingerprint(file);
        const std::vector<std::string> namesBefore = folderNames(elsewhere);

        saveSettings(withInputs({{"a", 5, 0}}), file);
        EXPECT_EQ(fileFingerprint(file), before);
        EXPECT_EQ(folderNames(elsewhere), namesBefore);
        EXPECT_EQ(folderNames(folder.path()), (std::vector<std::string>{"corvane.json", "elsewhere"}));
    }
}

TEST(SettingsPathTest, FollowsTheConfigHome)
{
    struct Case {
        const char* name;
        // nullopt unsets the variable, while an empty string sets it to nothing; both must fall
        // back to HOME.
        std::optional<std::string> configHome;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"set", "/tmp/cfg", "/tmp/cfg/corvane/corvane.json"},
        {"unset", std::nullopt, "/home/someone/.config/corvane/corvane.json"},
        {"empty", "", "/home/someone/.config/corvane/corvane.json"},
        {"relative, which the base-directory rules ignore", "cfg", "/home/someone/.config/corvane/corvane.json"},
    };
    const ScopedEnv home("HOME", "/home/someone");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(defaultSettingsPath(), fs::path(c.expected));
    }
}

}  // namespace
