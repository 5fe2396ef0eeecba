// The main window's one message line: a success clears itself after 6 s, an error stays until the
// next message replaces it. Main thread only.
#pragma once

#include <string>

struct StatusLine {
    std::string text;     // empty: no line shown
    bool isError = false;
    double setTime = 0.0; // seconds on the application clock when the line was set
};

// `now` is the application clock (glfwGetTime), passed in so the line is testable without a window.
void postStatus(StatusLine& status, std::string text, bool isError, double now);
void expireStatus(StatusLine& status, double now);
