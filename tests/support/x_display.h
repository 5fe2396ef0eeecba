// A private X server (Xvfb) for window tests, optionally with a window manager (openbox, which
// minimise needs) and an Xft.dpi resource (GLFW reads the content scale from it).
#pragma once

#include <string>

class XDisplay {
public:
    explicit XDisplay(bool withWindowManager = false, const char* xftDpi = nullptr);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool running() const { return !name.empty(); }
    const std::string& display() const { return name; }

    // Runs a shell command against this display; returns its standard output.
    std::string run(const std::string& command, int* exitCode = nullptr) const;

private:
    std::string name;  // ":N"
    int serverPid = -1;
    int windowManagerPid = -1;
};

// A child started through the shell in its own process group.
int spawnShell(const std::string& command);
// Its exit code, or -1 when it was still running after `timeoutSeconds` (it is then killed).
int waitForExit(int pid, double timeoutSeconds);

// Polls `condition` every 50 ms for up to `timeoutSeconds`; true once it held.
template <typename Condition>
bool eventually(Condition condition, double timeoutSeconds = 10.0);

// --- implementation -----------------------------------------------------------------------------

#include <chrono>
#include <thread>

template <typename Condition>
bool eventually(Condition condition, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
