// A private X server (Xvfb) for window tests, optionally with a window manager (openbox, which
// minimise needs) and an Xft.dpi resource (GLFW reads the content scale from it).
#pragma once

#include "shell.h"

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
