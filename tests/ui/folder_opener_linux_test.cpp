// "Open folder" on Linux, with a stand-in for the desktop's xdg-open first on PATH: a real program
// that notes what it was given and then stays, as an xdg-open that waits for its file manager does.
#include "folder_opener.h"

#include "test_support_posix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// It writes its process id, its number of arguments and its first argument to called, then waits
// for the test to write release (half a minute at most) and notes in released that it saw it. Its
// output goes nowhere, so that one left behind never holds the test's open for ctest.
constexpr char kStandInOpener[] = R"(#!/bin/sh
PATH=/usr/bin:/bin
exec </dev/null >/dev/null 2>&1
dir=${0%/bin/xdg-open}
{ printf '%s\n%s\n' "$$" "$#"; printf '%s' "$1"; } >"$dir/called.tmp" && mv "$dir/called.tmp" "$dir/called"
tries=0
while [ ! -e "$dir/release" ] && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
if [ -e "$dir/release" ]; then : >"$dir/released"; fi
)";

// Hang guard only: true once `done` holds.
template <typename Done>
bool waitFor(Done done)
{
    for (int tries = 0; tries < 3000; ++tries) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class OpenFolderLinux : public ::testing::Test {
protected:
    test_support::TempFolder folder;
    test_support::ScopedEnv path{"PATH", (folder.path() / "bin").string()};

    void installStandIn()
    {
        const fs::path program = folder / "bin" / "xdg-open";
        test_support::writeFile(program, kStandInOpener);
        fs::permissions(program, fs::perms::owner_all);
    }
};

TEST_F(OpenFolderLinux, HandsTheFolderOverAsOneArgumentAndLeavesTheHandlerRunning)
{
    installStandIn();
    const std::vector<std::string> names = {"Corvane 2027-01-04 10-00-00", R"(it's a "folder" $HOME; *)", "Müsik"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path target = folder / "sessions" / name;
        fs::create_directories(target);
        fs::remove(folder / "called");
        fs::remove(folder / "release");
        fs::remove(folder / "released");

        ASSERT_TRUE(openFolder(target));
        ASSERT_TRUE(waitFor([&] { return fs::exists(folder / "called"); })) << "xdg-open never ran";
        const std::string called = test_support::readFile(folder / "called");
        const size_t pidEnd = called.find('\n');
        const size_t countEnd = called.find('\n', pidEnd + 1);
        ASSERT_NE(countEnd, std::string::npos) << called;
        EXPECT_EQ(called.substr(pidEnd + 1, countEnd - pidEnd - 1), "1");
        EXPECT_EQ(called.substr(countEnd + 1), target.string());

        // openFolder came back while the handler still waited; once it ends, its end is collected,
        // so no zombie is left per click.
        test_support::writeFile(folder / "release", "");
        const fs::path process = "/proc/" + called.substr(0, pidEnd);
        ASSERT_TRUE(waitFor([&] { return !fs::exists(process); })) << "xdg-open's end was never collected";
        ASSERT_TRUE(fs::exists(folder / "released")) << "openFolder waited for xdg-open to end";
    }
}

TEST_F(OpenFolderLinux, FalseWithoutAnXdgOpen)
{
    EXPECT_FALSE(openFolder(folder.path()));
}

}  // namespace
