/*
 * Starts Xvfb on a display it picks itself, learns the number through a pipe, and only then sets
 * the resource and starts openbox, which both need the name. The name stays empty when no number
 * arrives, and that is what running() tests.
 */
#include "x_display.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

XDisplay::XDisplay(bool withWindowManager, const char* xftDpi)
{
    int displayPipe[2];
    if (pipe(displayPipe) != 0) return;
    // -displayfd: the server picks a free display and writes its number once it accepts clients.
    serverPid = spawnShell("Xvfb -noreset -nolisten tcp -screen 0 1600x1200x24 -displayfd " +
                           std::to_string(displayPipe[1]) + " 2>/dev/null");
    // With this copy of the write end closed, a server that dies early can end the read instead of
    // leaving it waiting.
    close(displayPipe[1]);
    char buffer[16] = {};
    const ssize_t got = read(displayPipe[0], buffer, sizeof buffer - 1);
    close(displayPipe[0]);
    if (got <= 0) return;
    name = ":" + std::to_string(std::atoi(buffer));
    if (xftDpi != nullptr) run(std::string("echo 'Xft.dpi: ") + xftDpi + "' | xrdb -merge");
    if (withWindowManager) {
        windowManagerPid = spawnShell("env DISPLAY=" + name + " openbox >/dev/null 2>&1");
        eventually([&] { return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; });
    }
}

XDisplay::~XDisplay()
{
    // Clients go before their server. The negative pid signals the whole process group, so the
    // shell's children end too.
    for (int pid : {windowManagerPid, serverPid}) {
        if (pid <= 0) continue;
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

std::string XDisplay::run(const std::string& command, int* exitCode) const
{
    return runShell("export DISPLAY=" + name + "; " + command, exitCode);
}
