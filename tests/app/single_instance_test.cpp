// The per-user socket that keeps one copy running: who may reach it, what a crash leaves behind, and
// that no peer can make the loop wait.
#include "single_instance.h"
#include "test_files.h"
#include "unreplaceable_files.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr uid_t kNobody = 65534;

// A socket connected to `address`, or -1.
int connectTo(const sockaddr_un& address, socklen_t length)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

socklen_t pathAddress(sockaddr_un& address, const std::string& path)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// The name the program uses without a runtime folder, for the user `owner`.
socklen_t abstractAddress(sockaddr_un& address, uid_t owner)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string name = "corvane-" + std::to_string(owner);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Runs `body` in a child process as the user nobody, which then waits until endChild; `body`
// writes one byte to its argument when it is done.
pid_t asNobody(void (*body)(int ready), int& readyPipe)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
        body(fds[1]);
        pause();
        _exit(0);
    }
    close(fds[1]);
    readyPipe = fds[0];
    return pid;
}

void endChild(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Ends the child at the end of the scope too, when a failed assertion left the test early: a child
// left waiting keeps the test's output open, and the run then hangs until its timeout.
struct ChildEnder {
    pid_t& pid;
    ~ChildEnder()
    {
        if (pid > 0) endChild(pid);
        pid = -1;
    }
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* saved = std::getenv("XDG_RUNTIME_DIR");
        if (saved != nullptr) savedRuntime = saved;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override
    {
        closeSingleInstance(first);
        closeSingleInstance(second);
        if (savedRuntime.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
        }
    }
    std::string socketPath() const { return runtime + "/corvane.socket"; }

    // takeShowRequest turned until it answers true or `limit` passes; the longest single call.
    bool showArrives(std::chrono::milliseconds limit, Clock::duration* longestCall = nullptr)
    {
        const auto end = Clock::now() + limit;
        do {
            const auto before = Clock::now();
            const bool shown = takeShowRequest(first);
            if (longestCall != nullptr) *longestCall = std::max(*longestCall, Clock::now() - before);
            if (shown) return true;
            usleep(2000);
        } while (Clock::now() < end);
        return false;
    }

    std::string savedRuntime;
    test_support::TempFolder folder;  // 0700, as a runtime folder is
    std::string runtime = folder.string();
    SingleInstance first;
    SingleInstance second;
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverToTheFirst)
{
    ASSERT_TRUE(claimSingleInstance(first));
    EXPECT_TRUE(fs::is_socket(socketPath()));
    struct stat status {};
    ASSERT_EQ(stat(runtime.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u) << "others could reach the socket";

    EXPECT_FALSE(claimSingleInstance(second)) << "a second copy would run";
    EXPECT_FALSE(takeShowRequest(first));
    handOverToFirstInstance();
    EXPECT_TRUE(showArrives(std::chrono::seconds(1)));
    EXPECT_FALSE(takeShowRequest(first)) << "one request, answered once";
}

TEST_F(SingleInstanceTest, AFileLeftByACrashDoesNotStopTheNextStart)
{
    // A socket file nobody listens on, as a copy that crashed leaves it.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address;
    const socklen_t length = pathAddress(address, socketPath());
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), length), 0);
    close(stale);
    ASSERT_TRUE(fs::exists(socketPath()));

    ASSERT_TRUE(claimSingleInstance(first));
    EXPECT_GE(first.listenSocket, 0) << "runs, but a second start wouldn't find it";
    handOverToFirstInstance();
    EXPECT_TRUE(showArrives(std::chrono::seconds(1)));
}

// Only a socket at the path is a copy's, running or crashed. A link there to another socket of the
// user's (their sound server's) got "show" and the start ended; a file there was deleted.
TEST_F(SingleInstanceTest, WhatIsntASocketAtThePathIsNeitherAskedNorReplaced)
{
    const test_support::TempFolder elsewhere;
    sockaddr_un address;
    const std::string otherSocket = elsewhere.string() + "/other.socket";
    const socklen_t length = pathAddress(address, otherSocket);
    const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(other, 8), 0);

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"a link to a listening socket", [&](const fs::path& p) { fs::create_symlink(otherSocket, p); }},
        {"a link to a stale socket", [&](const fs::path& p) {
             const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un staleAddress;
             const std::string stalePath = elsewhere.string() + "/stale.socket";
             fs::remove(stalePath);
             ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&staleAddress),
                            pathAddress(staleAddress, stalePath)), 0);
             close(stale);
             fs::create_symlink(stalePath, p);
         }},
        {"a regular file", [](const fs::path& p) { test_support::writeFile(p, "mine"); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(socketPath());
        c.make(socketPath());
        const std::string before = test_support::fileFingerprint(socketPath());

        EXPECT_TRUE(claimSingleInstance(first)) << "the start ended";
        handOverToFirstInstance();
        EXPECT_EQ(test_support::fileFingerprint(socketPath()), before);
        const int asked = accept4(other, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_LT(asked, 0) << "the other socket was reached";
        if (asked >= 0) close(asked);
        closeSingleInstance(first);
    }
    close(other);
}

// Peers that connect and say nothing, one or a hundred: no call waits on them (waiting on one took
// 500 ms, and the loop's wake-ups with it), a peer that asks late is heard, and a second start that
// comes after the flood still brings the window back.
TEST_F(SingleInstanceTest, SilentPeersNeverHoldTheLoop)
{
    constexpr auto kNoWait = std::chrono::milliseconds(100);
    ASSERT_TRUE(claimSingleInstance(first));
    sockaddr_un address;
    const socklen_t length = pathAddress(address, socketPath());

    const int late = connectTo(address, length);
    ASSERT_GE(late, 0);
    Clock::duration longest{};
    EXPECT_FALSE(showArrives(std::chrono::milliseconds(50), &longest));
    EXPECT_LT(longest, kNoWait);
    ASSERT_EQ(send(late, "show", 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(showArrives(std::chrono::seconds(1)));
    close(late);

    std::vector<int> flood;
    for (int i = 0; i < 100; ++i) {
        const int fd = connectTo(address, length);
        if (fd >= 0) flood.push_back(fd);
        if (i % 8 == 7) takeShowRequest(first);  // the listen queue is short; the loop drains it as it goes
    }
    EXPECT_EQ(flood.size(), 100u);
    longest = {};
    EXPECT_FALSE(showArrives(std::chrono::milliseconds(50), &longest));
    EXPECT_LT(longest, kNoWait);
    handOverToFirstInstance();
    EXPECT_TRUE(showArrives(std::chrono::seconds(1), &longest));
    EXPECT_LT(longest, kNoWait);
    for (int fd : flood) close(fd);
}

// Without the runtime folder the name is one any user may take; another user holding it, or asking
// through it, changes nothing for this one.
TEST_F(SingleInstanceTest, AnotherUserCanNeitherStopAStartNorAskForTheWindow)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    unsetenv("XDG_RUNTIME_DIR");

    int ready = -1;
    pid_t squatter = asNobody(
        [](int readyFd) {
            sockaddr_un address;
            const socklen_t length = abstractAddress(address, 0);  // root's name, taken by nobody
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            const char ok = bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0;
            (void)!write(readyFd, &ok, 1);
        },
        ready);
    const ChildEnder squatterEnder{squatter};
    ASSERT_GT(squatter, 0);
    char bound = 0;
    ASSERT_EQ(read(ready, &bound, 1), 1);
    ASSERT_EQ(bound, 1) << "the other user couldn't take the name";
    EXPECT_TRUE(claimSingleInstance(first)) << "another user's socket stopped the start";
    endChild(squatter);
    squatter = -1;
    close(ready);
    closeSingleInstance(first);

    ASSERT_TRUE(claimSingleInstance(first));
    ASSERT_GE(first.listenSocket, 0);
    pid_t asker = asNobody(
        [](int readyFd) {
            sockaddr_un address;
            const socklen_t length = abstractAddress(address, 0);
            const int fd = connectTo(address, length);
            const char sent = fd >= 0 && send(fd, "show", 4, MSG_NOSIGNAL) == 4;
            (void)!write(readyFd, &sent, 1);
        },
        ready);
    const ChildEnder askerEnder{asker};
    ASSERT_GT(asker, 0);
    char sent = 0;
    ASSERT_EQ(read(ready, &sent, 1), 1);
    ASSERT_EQ(sent, 1);
    EXPECT_FALSE(showArrives(std::chrono::milliseconds(200))) << "another user brought the window back";
    endChild(asker);
    asker = -1;
    close(ready);
}

}  // namespace
