#include "desktop_entry.h"
#include "exe_path.h"
#include "start_with_windows.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace test_support;

TEST(ExePathTest, ReportsTheCopyThatRunsWhateverItsFolderIsCalled)
{
    TempFolder folder;
    // Longer than the first buffers tried, with the characters that need care in an Exec line.
    fs::path deep = folder.path() / "My Apps \"quoted\" $HOME `x` back\\slash 100%";
    for (int i = 0; i < 10; ++i) deep /= std::string(100, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const fs::path copy = deep / "corvane probe";
    fs::copy_file(EXE_PATH_PROBE, copy);
    fs::permissions(copy, fs::perms::owner_all);
    ASSERT_GT(copy.string().size(), 1024u);

    int exitCode = -1;
    EXPECT_EQ(runProgram({copy.string()}, &exitCode), copy.string());
    EXPECT_EQ(exitCode, 0);
}

TEST(DesktopEntryTest, QuotesTheExecutablePathAsDesktopEntriesRequire)
{
    struct Case {
        std::string path;
        std::string exec;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/corvane", R"("/usr/bin/corvane" --autostart)"},
        {"/opt/My Apps/corvane", R"("/opt/My Apps/corvane" --autostart)"},
        {"/opt/a\"b/corvane", R"("/opt/a\\"b/corvane" --autostart)"},
        {"/opt/a\\b/corvane", R"("/opt/a\\\\b/corvane" --autostart)"},
        {"/opt/$HOME/corvane", R"("/opt/\\$HOME/corvane" --autostart)"},
        {"/opt/`id`/corvane", R"("/opt/\\`id\\`/corvane" --autostart)"},
        {"/opt/100%/corvane", R"("/opt/100%%/corvane" --autostart)"},
        {"/opt/two\nlines\t/corvane", R"("/opt/two\nlines\t/corvane" --autostart)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(autostartExecValue(c.path), c.exec);
    }
}

TEST(DesktopEntryTest, AnEntryNeedsItsGroupAndMustNotBeHidden)
{
    struct Case {
        std::string text;
        bool active;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"Exec=corvane\n", false},
        {"[Desktop Entryx]\nExec=corvane\n", false},
        {"# [Desktop Entry]\n", false},
        {"[Desktop Entry]", true},
        {"# made by hand\r\n\r\n[Desktop Entry]\r\nExec=corvane\r\n", true},
        {"[Other]\nHidden=true\n[Desktop Entry]\nExec=corvane\n", true},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isActiveDesktopEntry(c.text), c.active);
    }
}

class StartAtLoginTest : public ::testing::Test {
protected:
    TempFolder folder;
    ScopedEnv configHome{"XDG_CONFIG_HOME", folder.path().string()};
    fs::path entry = folder / "autostart" / "corvane.desktop";
    std::string written = "[Desktop Entry]\nType=Application\nName=Corvane\nExec=\"" + exePath() +
                          "\" --autostart\nTerminal=false\n";
};

TEST_F(StartAtLoginTest, EnablingWritesTheEntryAndDisablingRemovesIt)
{
    ASSERT_FALSE(readStartWithWindows());
    EXPECT_FALSE(fs::exists(folder / "autostart"));

    ASSERT_TRUE(setStartWithWindows(true));
    EXPECT_EQ(readFile(entry), written);
    EXPECT_TRUE(readStartWithWindows());

    EXPECT_TRUE(setStartWithWindows(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(readStartWithWindows());
    EXPECT_TRUE(setStartWithWindows(false)) << "an absent entry is already disabled";
}

TEST_F(StartAtLoginTest, StartUpRewritesAPresentEntryAndLeavesOthersAlone)
{
    struct Case {
        const char* name;
        std::string before;
        bool present;
    };
    const std::vector<Case> cases = {
        {"stale path", "[Desktop Entry]\nType=Application\nExec=\"/old/place/corvane\" --autostart\n", true},
        {"no group", "Exec=\"/old/place/corvane\" --autostart\n", false},
        {"switched off by the desktop", "[Desktop Entry]\nExec=/old/corvane\nHidden=true\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(entry, c.before);
        EXPECT_EQ(readStartWithWindows(), c.present);
        EXPECT_EQ(readFile(entry), c.present ? written : c.before);
    }
}

TEST_F(StartAtLoginTest, AFailedChangeChangesNothing)
{
    // The autostart folder can't be made: a file stands in its place.
    writeFile(folder / "autostart", "not a folder");
    EXPECT_FALSE(setStartWithWindows(true));
    EXPECT_FALSE(setStartWithWindows(false));
    EXPECT_EQ(readFile(folder / "autostart"), "not a folder");
    fs::remove(folder / "autostart");

    // The disk is full while the entry is rewritten.
    const std::string old = "[Desktop Entry]\nExec=/old/corvane\n";
    writeFile(entry, old);
    {
        FileSizeLimit limit(8);
        EXPECT_FALSE(setStartWithWindows(true));
    }
    EXPECT_EQ(readFile(entry), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
