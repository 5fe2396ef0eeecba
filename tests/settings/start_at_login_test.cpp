/*
 * Checks the start-at-login switch from the bottom up: the path a running executable reports for
 * itself, then the text of desktop entries, then the entry on disk. The text tests pass strings
 * straight to the functions and touch no files. The tests on disk share a fixture that points
 * XDG_CONFIG_HOME at a temporary folder, so the switch works on an entry there. Most tests loop
 * over a table of cases with SCOPED_TRACE naming the one that failed, and the cases on disk reuse
 * one entry path, so each sets up its own starting state.
 */
#include "desktop_entry.h"
#include "exe_path.h"
#include "start_at_login.h"
#include "test_support_posix.h"
#include "unreplaceable_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>

namespace {

using namespace test_support;

// Runs a copy of a small probe program and compares its output with the path it was started from,
// since the test binary can't move itself.
TEST(ExePathTest, ReportsTheCopyThatRunsWhateverItsFolderIsCalled)
{
    TempFolder folder;
    // Longer than the first buffers tried, with the characters that need care in an Exec line.
    fs::path deep = folder.path() / "My Apps \"quoted\" $HOME `x` back\\slash 100%";
    // Ten folders of 100 characters, "aaa…" to "jjj…", add 1010 with their slashes. The length is
    // split over several names because file systems commonly cap one name at 255 bytes.
    for (int i = 0; i < 10; ++i) deep /= std::string(100, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const fs::path copy = deep / "corvane probe";
    fs::copy_file(EXE_PATH_PROBE, copy);
    fs::permissions(copy, fs::perms::owner_all);
    // Guards the premise: were the path shorter, the test would pass without outgrowing the first
    // buffers. The special folder (43 with its slash), the ten long ones (1010) and "/corvane
    // probe" (14) come to 1067 before the temporary folder is counted.
    ASSERT_GT(copy.string().size(), 1024u);

    // Starts at a value that can't pass for success, should runProgram never set it.
    int exitCode = -1;
    EXPECT_EQ(runProgram({copy.string()}, &exitCode), copy.string());
    EXPECT_EQ(exitCode, 0);
}

// An upgrade replaces the running file; the kernel then names the old one "<path> (deleted)".
TEST(ExePathTest, AReplacedExecutableGivesThePathOfItsSuccessor)
{
    TempFolder folder;
    struct Case {
        const char* name;
        std::string file;
        // Handed to the probe as its argument, because the file has to change while the probe is
        // running from it.
        const char* change;
        bool pathKnown;
    };
    const std::vector<Case> cases = {
        {"replaced by a new executable", "corvane", "replace", true},
        {"removed", "corvane", "remove", false},
        {"replaced by a file that can't run", "corvane", "replace-data", false},
        {"a name that only ends like a deleted one", "corvane (deleted)", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = folder / c.file;
        // Three cases share one file name, and copy_file without an overwrite option fails if the
        // target exists, so whatever the last run left must go first.
        fs::remove(copy);
        fs::copy_file(EXE_PATH_PROBE, copy);
        fs::permissions(copy, fs::perms::owner_all);
        // Where no runnable successor stands at the path, the answer expected is empty, not the
        // kernel's "(deleted)" name.
        EXPECT_EQ(runProgram({copy.string(), c.change}), c.pathKnown ? copy.string() : "");
    }
}

TEST(DesktopEntryTest, QuotesTheExecutablePathAsDesktopEntriesRequire)
{
    struct Case {
        std::string path;
        std::string exec;
    };
    // Two layers of escaping meet here. Quoting an argument puts a backslash before a quote,
    // backtick, dollar or backslash; the rules for string values then double every backslash. So
    // $HOME is stored as \\$HOME, and one backslash becomes four. A line feed or tab needs only
    // the second layer, hence a single backslash, and a percent sign is doubled because a single
    // one starts a field code.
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
    // The header has to be a whole line of its own, though it may lack a line end. Switches count
    // only inside [Desktop Entry]: the same key in a group before or after it changes nothing.
    // Spaces around "=" and Windows line ends are accepted.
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
        // GNOME's, Cinnamon's and MATE's own "off" switches.
        {"[Desktop Entry]\nExec=corvane\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-MATE-Autostart-enabled = false\r\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Other]\nX-GNOME-Autostart-enabled=false\n[Desktop Entry]\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isActiveDesktopEntry(c.text), c.active);
    }
}

TEST(DesktopEntryTest, TellsCorvanesEntryByTheProgramItRuns)
{
    struct Case {
        std::string text;
        bool corvanes;
    };
    // The program's file name decides, not its folder or its arguments. Escapes are decoded before
    // the arguments are split, so \s inside quotes stays part of the path, while unquoted it ends
    // the program at /opt/My. Of two Exec lines in the group the first counts.
    const std::vector<Case> cases = {
        {"[Desktop Entry]\nExec=corvane\n", true},
        {"[Desktop Entry]\nExec = /usr/bin/corvane --autostart\n", true},
        {"[Desktop Entry]\nExec=" + autostartExecValue("/opt/My \"Apps\" $HOME 100%/corvane"), true},
        {"[Desktop Entry]\nExec=" + autostartExecValue("/opt/moved/corvane-probe"), true},  // the running file's name
        {"[Desktop Entry]\nExec=\"/opt/My\\sApps/corvane\"\n", true},
        {"[Desktop Entry]\nExec=/opt/My\\sApps/corvane\n", false},  // unquoted, the space parts arguments
        {"[Desktop Entry]\nExec=/usr/bin/other corvane\n", false},
        {"[Desktop Entry]\nExec=\"/opt/corvane/other\" corvane\n", false},
        {"[Desktop Entry]\nExec=/usr/bin/corvane2\n", false},
        {"[Desktop Entry]\nExec=sh -c corvane\n", false},
        {"[Desktop Entry]\nName=Corvane\n", false},
        {"[Desktop Entry]\nExec=other\n[Desktop Action a]\nExec=corvane\n", false},
        {"[Other]\nExec=corvane\n[Desktop Entry]\nExec=other\n", false},
        {"[Desktop Entry]\nExec=other\nExec=corvane\n", false},
        {"Exec=corvane\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The second argument is the running file's own name, accepted beside "corvane", so a
        // renamed binary still knows its entry.
        EXPECT_EQ(runsCorvane(c.text, "corvane-probe"), c.corvanes);
    }
    // A path ending in a slash has an empty file name, which must not match an empty running name.
    EXPECT_FALSE(runsCorvane("[Desktop Entry]\nExec=/x/\n", ""));
}

TEST(DesktopEntryTest, ANewPathKeepsEveryOtherLine)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // The first Exec of the group is replaced where it stands and later ones are dropped; with
    // none, the new line goes right under the header. Each file keeps its own style of line end,
    // and a missing final one is added only when the header itself needs it.
    const std::vector<Case> cases = {
        {"keys of the user and the desktop",
         "# mine\n[Desktop Entry]\nName=Corvane\nExec=/old/corvane --autostart\nX-GNOME-Autostart-Delay=5\n",
         "# mine\n[Desktop Entry]\nName=Corvane\nExec=NEW\nX-GNOME-Autostart-Delay=5\n"},
        {"Windows line ends, no line end at the end",
         "[Desktop Entry]\r\nExec = old\r\nComment=x", "[Desktop Entry]\r\nExec=NEW\r\nComment=x"},
        {"an action's Exec stays", "[Desktop Entry]\nExec=old\n[Desktop Action a]\nExec=other\n",
         "[Desktop Entry]\nExec=NEW\n[Desktop Action a]\nExec=other\n"},
        {"a second Exec goes", "[Desktop Entry]\nExec=old\nName=C\nExec=older\n",
         "[Desktop Entry]\nExec=NEW\nName=C\n"},
        {"no Exec yet", "[Desktop Entry]\nName=C\n", "[Desktop Entry]\nExec=NEW\nName=C\n"},
        {"only the header", "[Desktop Entry]", "[Desktop Entry]\nExec=NEW\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withExecValue(c.before, "NEW"), c.after);
    }
}

// A fresh configuration folder for each test. The folder is declared first because the members
// after it are built from its path.
class StartAtLoginTest : public ::testing::Test {
protected:
    TempFolder folder;
    ScopedEnv configHome{"XDG_CONFIG_HOME", folder.path().string()};
    fs::path entry = folder / "autostart" / "corvane.desktop";
    // Exactly what enabling writes when there is no entry to keep. It is spelled out instead of
    // built with autostartExecValue, so it holds while the test binary's path has no characters
    // that need escaping.
    std::string written = "[Desktop Entry]\nType=Application\nName=Corvane\nExec=\"" + exePath() +
                          "\" --autostart\nTerminal=false\n";
};

TEST_F(StartAtLoginTest, EnablingWritesTheEntryAndDisablingRemovesIt)
{
    ASSERT_FALSE(readStartAtLogin());
    // Asking for the state must not create the autostart folder; only enabling does.
    EXPECT_FALSE(fs::exists(folder / "autostart"));

    ASSERT_TRUE(setStartAtLogin(true));
    EXPECT_EQ(readFile(entry), written);
    EXPECT_TRUE(readStartAtLogin());

    EXPECT_TRUE(setStartAtLogin(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(readStartAtLogin());
    EXPECT_TRUE(setStartAtLogin(false)) << "an absent entry is already disabled";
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
        {"stale path, extra keys", "[Desktop Entry]\nExec=/old/corvane\nX-GNOME-Autostart-Delay=5\n", true},
        {"no group", "Exec=\"/old/place/corvane\" --autostart\n", false},
        {"switched off by the desktop", "[Desktop Entry]\nExec=/old/corvane\nHidden=true\n", false},
        {"switched off by GNOME", "[Desktop Entry]\nExec=/old/corvane\nX-GNOME-Autostart-enabled=false\n", false},
        {"switched off by MATE", "[Desktop Entry]\nExec=/old/corvane\nX-MATE-Autostart-enabled=false\n", false},
        {"another program's", "[Desktop Entry]\nExec=/usr/bin/other-app --autostart\n", false},
        {"another program's, named like Corvane's folder", "[Desktop Entry]\nExec=\"/opt/corvane/other\"\n", false},
        {"no Exec line", "[Desktop Entry]\nName=Corvane\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(entry, c.before);
        EXPECT_EQ(readStartAtLogin(), c.present);
        EXPECT_EQ(readFile(entry), c.before) << "reading leaves the entry as it is";
        updateStartAtLoginPath();
        // Entries that count as present get the new path and keep their other lines. The rest stay
        // byte for byte, so start-up neither revives an entry the desktop switched off nor takes
        // over another program's.
        EXPECT_EQ(readFile(entry), c.present ? withExecValue(c.before, autostartExecValue(exePath())) : c.before);
        EXPECT_EQ(readStartAtLogin(), c.present);
    }
}

// Ticking the box over an entry of Corvane's that a desktop switched off takes away only the switch.
TEST_F(StartAtLoginTest, TickingTheBoxSwitchesAnEntryBackOnKeepingItsLines)
{
    const std::string exec = "Exec=" + autostartExecValue(exePath());
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };
    // Off switches are removed, not set to true, and only from the main group. An entry that is
    // not Corvane's, or has no group, is replaced whole by the default text.
    const std::vector<Case> cases = {
        {"switched off by GNOME, with the user's lines",
         "[Desktop Entry]\nType=Application\nName=Corvane\nComment=My mics\nExec=/old/corvane --autostart\n"
         "OnlyShowIn=GNOME;KDE;\nX-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-Delay=10\n"
         "X-KDE-autostart-after=panel\n",
         "[Desktop Entry]\nType=Application\nName=Corvane\nComment=My mics\n" + exec +
             "\nOnlyShowIn=GNOME;KDE;\nX-GNOME-Autostart-Delay=10\nX-KDE-autostart-after=panel\n"},
        {"hidden, Windows line ends", "[Desktop Entry]\r\nExec=corvane\r\nHidden=true\r\nX-Mine=1\r\n",
         "[Desktop Entry]\r\n" + exec + "\r\nX-Mine=1\r\n"},
        {"every switch, and an action's kept",
         "[Desktop Entry]\nExec=corvane\nX-MATE-Autostart-enabled=false\nHidden=true\n[Desktop Action a]\nHidden=true\n",
         "[Desktop Entry]\n" + exec + "\n[Desktop Action a]\nHidden=true\n"},
        {"on already", "[Desktop Entry]\nExec=/old/corvane\nX-GNOME-Autostart-enabled=true\n",
         "[Desktop Entry]\n" + exec + "\nX-GNOME-Autostart-enabled=true\n"},
        {"another program's", "[Desktop Entry]\nName=Other\nExec=other-app\nHidden=true\n", written},
        {"no group", "Exec=corvane\n", written},
        {"none", std::nullopt, written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves an enabled entry behind, which would spoil the one that starts
        // with none.
        fs::remove(entry);
        if (c.before) writeFile(entry, *c.before);
        ASSERT_TRUE(setStartAtLogin(true));
        EXPECT_EQ(readFile(entry), c.after);
        EXPECT_TRUE(readStartAtLogin());
    }
}

// The login switch follows a link only to a regular file of the user's; otherwise it fails (its
// error line) and leaves all as it was. As root, a link to a device node became a 0666 file.
TEST_F(StartAtLoginTest, TheSwitchLeavesAloneWhatIsntTheUsersRegularFile)
{
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(entry.parent_path());
    for (const UnreplaceableFile& c : unreplaceableFiles()) {
        // Some of these files can only be made by root, so an ordinary run skips them.
        if (c.needsRoot && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        fs::remove_all(elsewhere);
        fs::remove(entry);
        fs::create_directory(elsewhere);
        c.make(entry, elsewhere);
        // Taken after the case is set up and before either call, so the comparison below covers
        // both the switch and the start-up update.
        const std::string before = fileFingerprint(entry);
        const std::vector<std::string> namesBefore = folderNames(elsewhere);

        EXPECT_FALSE(setStartAtLogin(true));
        updateStartAtLoginPath();
        EXPECT_EQ(fileFingerprint(entry), before);
        EXPECT_EQ(folderNames(elsewhere), namesBefore);
        // No temporary file may stay beside the entry after a refused change.
        EXPECT_EQ(folderNames(entry.parent_path()), std::vector<std::string>{"corvane.desktop"});
    }
}

TEST_F(StartAtLoginTest, AnEntryThatIsntAFileIsAbsentAndLeftAlone)
{
    fs::create_directories(entry.parent_path());
    struct Case {
        const char* name;
        // Returns void because gtest's ASSERT macros can only be used in functions that do.
        std::function<void()> make;
    };
    // Reading these blindly could hang: opening a FIFO waits for a writer, and /dev/zero never
    // ends.
    const std::vector<Case> cases = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", entry); }},
        {"a folder", [&] { fs::create_directory(entry); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // symlink_status looks at the link itself, so a link swapped for a regular file would show
        // as a changed type.
        const fs::file_status before = fs::symlink_status(entry);
        updateStartAtLoginPath();
        EXPECT_FALSE(readStartAtLogin());
        EXPECT_EQ(fs::symlink_status(entry).type(), before.type());
        fs::remove(entry);
    }
}

// Start-up follows a link to the user's own entry of Corvane's, kept with their dotfiles, and no
// other: one linked to another program's entry had its Exec turned into Corvane's.
TEST_F(StartAtLoginTest, StartUpRewritesOnlyCorvanesOwnEntryThroughALink)
{
    const fs::path kept = folder / "dotfiles" / "corvane.desktop";
    const std::string corvanes = "[Desktop Entry]\nExec=/old/corvane\nX-Mine=1\n";
    struct Case {
        const char* name;
        std::string before;
        bool present;
        std::string after;
        // For such a file present is true yet the text stays as it was: reading follows the link
        // to another user's file, but start-up doesn't write there.
        bool otherOwner = false;
    };
    const std::vector<Case> cases = {
        {"Corvane's", corvanes, true, "[Desktop Entry]\nExec=" + autostartExecValue(exePath()) + "\nX-Mine=1\n"},
        {"another program's", "[Desktop Entry]\nName=Other\nExec=\"/usr/bin/other\" --start\n", false,
         "[Desktop Entry]\nName=Other\nExec=\"/usr/bin/other\" --start\n"},
        {"Corvane's, of another user", corvanes, true, corvanes, true},
    };
    fs::create_directories(entry.parent_path());
    for (const Case& c : cases) {
        if (c.otherOwner && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        fs::remove(entry);
        writeFile(kept, c.before);
        if (c.otherOwner) {
            // This case runs only as root, so any other id makes the file someone else's.
            ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
        }
        fs::create_symlink(kept, entry);

        updateStartAtLoginPath();
        EXPECT_EQ(readStartAtLogin(), c.present);
        // The target has to be rewritten, not the link: renaming a new file over the entry would
        // cut it off from the dotfiles.
        EXPECT_TRUE(fs::is_symlink(entry));
        EXPECT_EQ(readFile(kept), c.after);
        // The next case needs a new file, since writing over this one would keep its owner.
        fs::remove(kept);
    }
}

TEST_F(StartAtLoginTest, AFailedChangeChangesNothing)
{
    // The autostart folder can't be made: a file stands in its place.
    writeFile(folder / "autostart", "not a folder");
    EXPECT_FALSE(setStartAtLogin(true));
    // Unlike an absent entry, which counts as already disabled, a path that runs through a file is
    // an error.
    EXPECT_FALSE(setStartAtLogin(false));
    EXPECT_EQ(readFile(folder / "autostart"), "not a folder");
    fs::remove(folder / "autostart");

    // The disk is full while the entry is rewritten.
    const std::string old = "[Desktop Entry]\nExec=/old/corvane\n";
    writeFile(entry, old);
    {
        // The old entry is 34 bytes and a new one is longer still, so the write is cut short. The
        // limit lasts only for this block.
        FileSizeLimit limit(8);
        EXPECT_FALSE(setStartAtLogin(true));
    }
    EXPECT_EQ(readFile(entry), old);
    // Only the entry itself may remain, with no half-written file next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
