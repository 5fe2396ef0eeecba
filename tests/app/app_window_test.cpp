// The real program under a private X server: its window, the hand-over to a running copy, and a
// start without a display. No sound server: the engine falls back to its null back end.
#include "corvane_version.h"
#include "session_bus.h"
#include "test_files.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Scratch {
    test_support::TempFolder folder;
    fs::path dir = folder.path();
    // The runtime folder too: the instance socket lives there, so no other copy of the program on
    // the machine (another test's) is taken for this one's first instance.
    Scratch()
    {
        fs::create_directories(dir / "config");
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
    }
    fs::path config() const { return dir / "config"; }
    fs::path runtime() const { return dir / "runtime"; }
};

// `env` goes before the program's own settings in env's arguments (e.g. "-u NAME" or "NAME=value").
std::string corvaneCommand(const XDisplay& x, const Scratch& scratch, const std::string& args,
                           const std::string& env = "", const std::string& output = "/dev/null")
{
    return "env " + env + " DISPLAY=" + x.display() + " XDG_CONFIG_HOME=" + scratch.config().string() +
           " XDG_RUNTIME_DIR=" + scratch.runtime().string() +
           " PULSE_SERVER=unix:/nonexistent JACK_NO_START_SERVER=1 " + CORVANE_EXE + " " + args + " >" + output +
           " 2>&1";
}

std::string windowId(const XDisplay& x)
{
    // The anchors keep out windows that merely have the word in their title, and head takes one id
    // if several match. Without a window the result is empty.
    std::string id = x.run("xdotool search --name '^Corvane$' 2>/dev/null | head -n1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

bool viewable(const XDisplay& x, const std::string& id)
{
    // X calls a window viewable only when it and all its ancestors are mapped, so a window that
    // exists but is hidden or minimised gives false.
    return x.run("xwininfo -id " + id).find("IsViewable") != std::string::npos;
}

// Starts the program and waits until its window exists.
struct RunningCopy {
    int pid;
    std::string window;
    RunningCopy(const XDisplay& x, const Scratch& scratch, const std::string& args, const std::string& env = "",
                const std::string& output = "/dev/null")
        : pid(spawnShell(corvaneCommand(x, scratch, args, env, output)))
    {
        // Each poll stores the latest id. If the wait runs out, window stays empty and the
        // constructor still returns, so a test has to check it before using it.
        eventually([&] { return !(window = windowId(x)).empty(); });
    }
    ~RunningCopy() { waitForExit(pid, 0.0); }
};

TEST(AppWindow, TitleSizeAndMinimumAtEachScale)
{
    struct Case {
        const char* xftDpi;
        const char* size;     // as xwininfo reports it
        const char* minimum;  // as xprop reports the size hints
    };
    // 144 dpi over the usual 96 is a scale of 1.5, which takes 580 by 660 to 870 by 990 and the
    // minimum of 500 by 520 to 750 by 780.
    const Case cases[] = {
        {nullptr, "Width: 580\n  Height: 660", "minimum size: 500 by 520"},
        {"144", "Width: 870\n  Height: 990", "minimum size: 750 by 780"},  // content scale 1.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xftDpi ? c.xftDpi : "96");
        XDisplay x(false, c.xftDpi);
        ASSERT_TRUE(x.running());
        Scratch scratch;
        RunningCopy copy(x, scratch, "");
        ASSERT_FALSE(copy.window.empty()) << "no window titled Corvane";
        EXPECT_TRUE(eventually([&] { return viewable(x, copy.window); }));
        EXPECT_NE(x.run("xwininfo -id " + copy.window).find(c.size), std::string::npos);
        EXPECT_NE(x.run("xprop -id " + copy.window + " WM_NORMAL_HINTS").find(c.minimum), std::string::npos);
    }
}

TEST(AppWindow, AutostartKeepsTheWindowHidden)
{
    XDisplay x;
    Scratch scratch;
    RunningCopy copy(x, scratch, "--autostart");
    // The window must exist even while hidden; otherwise the check below would pass for a program
    // that never made one.
    ASSERT_FALSE(copy.window.empty());
    // Long enough for a first frame, were one drawn.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(viewable(x, copy.window));
}

TEST(AppWindow, ASecondStartHandsOverAndBringsTheWindowBack)
{
    XDisplay x(true);  // minimise needs a window manager
    ASSERT_TRUE(x.running());
    struct Case {
        const char* how;
        const char* args;
        bool minimise;
    };
    const Case cases[] = {{"shown", "", false}, {"minimised", "", true}, {"started hidden", "--autostart", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Scratch scratch;
        RunningCopy first(x, scratch, c.args);
        ASSERT_FALSE(first.window.empty());
        if (c.minimise) {
            ASSERT_TRUE(eventually([&] { return viewable(x, first.window); }));
            // The check after this matters: were the window still viewable, its return after the
            // second start would prove nothing.
            x.run("xdotool windowminimize --sync " + first.window);
            ASSERT_FALSE(viewable(x, first.window));
        }
        // The second start gets the same arguments, so in the last case even one with --autostart
        // has to bring the hidden window up.
        const int second = spawnShell(corvaneCommand(x, scratch, c.args));
        EXPECT_EQ(waitForExit(second, 10.0), 0);
        EXPECT_TRUE(eventually([&] { return viewable(x, first.window); }));
        x.run("wmctrl -c Corvane");  // the close button
        EXPECT_EQ(waitForExit(first.pid, 10.0), 0);
    }
}

// Without a panel's watcher, or without a session bus at all, there is no tray: minimise leaves the
// window on the taskbar, and the program says nothing about the missing tray.
TEST(AppWindow, WithoutATrayMinimiseIconifiesAndNothingIsPrinted)
{
    XDisplay x(true);
    ASSERT_TRUE(x.running());
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.start());
    TestClient client;
    ASSERT_TRUE(client.start(bus.address));
    Scratch scratch;
    fs::create_directories(scratch.dir / "runtime");
    struct Case {
        const char* how;
        std::string env;
        bool itemOnTheBus;
    };
    // Unsetting the bus address isn't enough, because a client may fall back to a socket in
    // XDG_RUNTIME_DIR; an empty folder there rules that out too.
    const Case cases[] = {
        {"no watcher", "DBUS_SESSION_BUS_ADDRESS=" + bus.address, true},
        {"no bus", "-u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=" + (scratch.dir / "runtime").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Both cases share this file, but the shell empties it at each start, so the check at the
        // end sees only the current copy's output.
        const std::string outFile = (scratch.dir / "output").string();
        RunningCopy copy(x, scratch, "", c.env, outFile);
        ASSERT_FALSE(copy.window.empty());
        ASSERT_TRUE(eventually([&] { return viewable(x, copy.window); }));
        x.run("xdotool windowminimize --sync " + copy.window);
        if (c.itemOnTheBus) {
            // The item answering shows the loop turned since the minimise, with the bus at hand.
            PendingReply reply;
            // The name contains the program's own process id, so copy.pid has to be the program
            // itself and not a shell waiting on it.
            const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(copy.pid) + "-1";
            ASSERT_TRUE(sendCall(client.bus.get(), reply, item.c_str(), "/StatusNotifierItem",
                                 "org.freedesktop.DBus.Peer", "Ping", {}));
            EXPECT_TRUE(eventually([&] {
                // A positive result means that something was processed and more may be queued, so
                // this drains the connection before looking for the reply.
                while (sd_bus_process(client.bus.get(), nullptr) > 0) {
                }
                return reply.reply != nullptr;
            }));
        }
        // A window that was merely hidden wouldn't be viewable either; the Iconic state is what
        // shows that it was minimised and can be reached from the taskbar.
        EXPECT_NE(x.run("xprop -id " + copy.window + " WM_STATE").find("Iconic"), std::string::npos);
        EXPECT_FALSE(viewable(x, copy.window));

        // This copy's output goes to /dev/null by default and so stays out of outFile.
        const int second = spawnShell(corvaneCommand(x, scratch, "", c.env));
        EXPECT_EQ(waitForExit(second, 10.0), 0);
        EXPECT_TRUE(eventually([&] { return viewable(x, copy.window); }));
        x.run("wmctrl -c Corvane");
        EXPECT_EQ(waitForExit(copy.pid, 10.0), 0);
        EXPECT_EQ(x.run("cat " + outFile), "");
    }
}

TEST(AppWindow, ASecondStartBeforeTheFirstHasAWindowExitsAndTouchesNothing)
{
    // A first copy that is still starting: it holds the socket but hasn't answered yet.
    XDisplay x;
    Scratch scratch;
    const int holder = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (scratch.runtime() / "corvane.socket").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ASSERT_EQ(listen(holder, 8), 0);

    const int second = spawnShell(corvaneCommand(x, scratch, ""));
    EXPECT_EQ(waitForExit(second, 10.0), 0);
    EXPECT_TRUE(windowId(x).empty());
    EXPECT_TRUE(fs::is_empty(scratch.config())) << "no settings, no install id, no login entry";
    close(holder);
}

TEST(AppWindow, WithoutADisplayItSaysSoAndExitsWithOne)
{
    Scratch scratch;
    const std::string errFile = (scratch.dir / "stderr").string();
    const int pid = spawnShell("env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=" + scratch.config().string() +
                               " XDG_RUNTIME_DIR=" + scratch.runtime().string() + " PULSE_SERVER=unix:/nonexistent " +
                               CORVANE_EXE + " 2>" + errFile);
    EXPECT_EQ(waitForExit(pid, 10.0), 1);
    std::string err;
    if (FILE* f = std::fopen(errFile.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, f)) err += buffer;
        std::fclose(f);
    }
    EXPECT_NE(err.find("Corvane couldn't open its window."), std::string::npos) << err;
}

TEST(AppWindow, HelpPrintsUsageAndStartsNothing)
{
    // A working display is provided so that finding no window means the program chose not to open
    // one.
    XDisplay x;
    Scratch scratch;
    int code = -1;
    const std::string out = x.run(std::string(CORVANE_EXE) + " --help", &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.rfind("Corvane " CORVANE_VERSION "\nUsage: corvane", 0), 0u) << out;
    EXPECT_NE(out.find("--autostart"), std::string::npos);
    EXPECT_TRUE(windowId(x).empty());
}

}  // namespace
