// Where recordings go by default on Windows: the Music known folder, here the Wine prefix's.
#include "music_folder.h"
#include "session_recorder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

TEST(MusicFolderWindows, AnExistingFolderThatTakesASessionFolder)
{
    const fs::path music = musicFolder();
    std::cout << "Music folder: " << music.string() << "\n";
    ASSERT_TRUE(music.is_absolute()) << music.string();
    ASSERT_TRUE(fs::is_directory(music)) << music.string();

    std::tm start = {};
    // tm_year counts from 1900, giving 127, and tm_mon from 0, so 0 is January. With tm_isdst at
    // -1 mktime works out daylight saving itself.
    start.tm_year = 2027 - 1900;
    start.tm_mon = 0;
    start.tm_mday = 4;
    start.tm_hour = 10;
    start.tm_isdst = -1;
    const fs::path session = music / sessionFolderName(std::mktime(&start));
    EXPECT_EQ(session.filename().string(), "Corvane 2027-01-04 10-00-00");
    std::error_code error;
    // create_directory also returns false for a folder that already exists, without an error. The
    // folder is made in the real Music folder, so it is removed again below.
    EXPECT_TRUE(fs::create_directory(session, error)) << error.message();
    EXPECT_TRUE(fs::is_directory(session));
    EXPECT_TRUE(fs::remove(session, error)) << error.message();
    EXPECT_FALSE(fs::exists(session));
}

}  // namespace
