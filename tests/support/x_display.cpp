#include "x_display.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

int spawnShell(const std::string& command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int waitForExit(int pid, double timeoutSeconds)
{
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutSeconds);
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

XDisplay::XDisplay(bool withWindowManager, const char* xftDpi)
{
    int displayPipe[2];
    if (pipe(displayPipe) != 0) return;
    // -displayfd: the server picks a free display and writes its number once it accepts clients.
    serverPid = spawnShell("Xvfb -noreset -nolisten tcp -screen 0 1600x1200x24 -displayfd " +
                           std::to_string(displayPipe[1]) + " 2>/dev/null");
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
    for (int pid : {windowManagerPid, serverPid}) {
        if (pid <= 0) continue;
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

std::string XDisplay::run(const std::string& command, int* exitCode) const
{
    std::string output;
    FILE* pipe = popen(("export DISPLAY=" + name + "; " + command).c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}
