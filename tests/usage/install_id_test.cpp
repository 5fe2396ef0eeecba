/*
 * Checks loadOrCreateInstallId on a POSIX system by pointing XDG_CONFIG_HOME at a temporary folder
 * and then looking at the id returned and at what is on disk afterwards. The fixture sets the
 * environment before each test body and works out the one path where the id file is expected.
 * Tests put something at that path, call the function, and compare; fresh ids go through
 * expectNewId, which needs clock readings taken just before and just after the call. A second call
 * shows whether the first one stored its id.
 */
#include "install_id.h"
#include "test_support_posix.h"
#include "unreplaceable_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

namespace {

using namespace test_support;

// Wall-clock milliseconds since the Unix epoch, the unit and origin of the time stamp in a version
// 7 UUID, so the two can be compared directly.
int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A version 7 UUID made within [beforeMs, afterMs].
void expectNewId(const std::string& id, int64_t beforeMs, int64_t afterMs)
{
    // A fatal failure here returns from this helper, not from the calling test; it keeps the fixed
    // indexes below inside the string.
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            // isxdigit takes an int that must fit an unsigned char, so the cast keeps a negative
            // char from being undefined input.
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(id[i])) << id;
        }
    }
    EXPECT_EQ(id[14], '7') << id;
    // Index 19 opens the fourth group. Its top two bits are the variant, binary 10, which leaves
    // the digits 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    // The stamp is the first 48 bits: eight digits before the first dash and four after it. An id
    // starting 0192f3a4-5b6c is read as hex 0192f3a45b6c.
    const int64_t stampMs = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
    EXPECT_GE(stampMs, beforeMs);
    EXPECT_LE(stampMs, afterMs);
}

class InstallIdTest : public ::testing::Test {
protected:
    // Declared first because the two members below build their paths from it; it is also destroyed
    // last.
    TempFolder folder;
    ScopedEnv configHome{"XDG_CONFIG_HOME", (folder / "config").string()};
    fs::path file = folder / "config" / "corvane" / "analytics_install";
};

TEST_F(InstallIdTest, TheFirstRunMakesAndKeepsAPrivateId)
{
    const int64_t before = nowMs();
    const std::string id = loadOrCreateInstallId("corvane");
    expectNewId(id, before, nowMs());
    EXPECT_EQ(readFile(file), id) << "36 characters, no line end";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(loadOrCreateInstallId("corvane"), id);
}

TEST_F(InstallIdTest, UsesAnyFirstLineOf36CharactersAndReplacesTheRest)
{
    const std::string any36 = "not a uuid, but 36 \"characters\" {}!!";
    ASSERT_EQ(any36.size(), 36u);
    struct Case {
        const char* name;
        std::string content;
        bool used;
    };
    const std::vector<Case> cases = {
        {"36 characters of any kind", any36, true},
        {"further lines", any36 + "\nsecond line\nthird", true},
        {"35 characters", any36.substr(1), false},
        {"37 characters", any36 + "x", false},
        {"a line end on its own", "\n" + any36, false},
        {"empty", "", false},
    };
    // The line end on its own counts as an empty first line, so the 36 characters after it don't
    // save the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.content);
        const int64_t before = nowMs();
        const std::string id = loadOrCreateInstallId("corvane");
        if (c.used) {
            EXPECT_EQ(id, any36);
            EXPECT_EQ(readFile(file), c.content) << "not rewritten";
        } else {
            expectNewId(id, before, nowMs());
            EXPECT_EQ(readFile(file), id);
        }
    }
}

TEST_F(InstallIdTest, AnUnwritableFolderStillGivesAFreshIdEachTime)
{
    // With a regular file at this path no folder can be made below it, not even by root, whom
    // permission bits wouldn't stop.
    writeFile(folder / "config", "a file where the folder should be");
    const int64_t before = nowMs();
    const std::string first = loadOrCreateInstallId("corvane");
    const std::string second = loadOrCreateInstallId("corvane");
    expectNewId(first, before, nowMs());
    expectNewId(second, before, nowMs());
    EXPECT_NE(first, second);
}

// Without care, both the read and the write of a FIFO wait for a peer that never comes.
TEST_F(InstallIdTest, AFifoInPlaceOfTheFileIsNoFileAndBlocksNothing)
{
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const int64_t before = nowMs();
    const std::string id = loadOrCreateInstallId("corvane");
    expectNewId(id, before, nowMs());
    // Still a FIFO, so the new id wasn't moved over it as a regular file either.
    EXPECT_TRUE(fs::is_fifo(file));
}

// Written like the settings file: through a link onto the user's own file, never onto anything else
// (it was truncated in place, through any link).
TEST_F(InstallIdTest, AnIdIsStoredOnlyInTheUsersOwnRegularFile)
{
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(file.parent_path());
    for (const UnreplaceableFile& c : unreplaceableFiles()) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        // Each case starts from nothing. Removing a symbolic link takes away the link itself, not
        // what it points to.
        fs::remove_all(elsewhere);
        fs::remove(file);
        fs::create_directory(elsewhere);
        c.make(file, elsewhere);
        const std::string before = fileFingerprint(file);
        const std::vector<std::string> namesBefore = folderNames(elsewhere);

        const int64_t beforeMs = nowMs();
        const std::string id = loadOrCreateInstallId("corvane");
        expectNewId(id, beforeMs, nowMs());
        EXPECT_EQ(fileFingerprint(file), before);
        EXPECT_EQ(folderNames(elsewhere), namesBefore);
        // A temporary file left beside the id would show up as a second name.
        EXPECT_EQ(folderNames(file.parent_path()), std::vector<std::string>{"analytics_install"});
    }

    // The user's own file kept elsewhere gets the id, and the link stays.
    fs::remove(file);
    // Nine characters, so the content has to be replaced and the write through the link is really
    // exercised.
    writeFile(elsewhere / "kept", "too short");
    ASSERT_EQ(::chmod((elsewhere / "kept").c_str(), 0600), 0);
    fs::create_symlink(elsewhere / "kept", file);
    const std::string id = loadOrCreateInstallId("corvane");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(readFile(elsewhere / "kept"), id);
    EXPECT_EQ(loadOrCreateInstallId("corvane"), id);
}

}  // namespace
