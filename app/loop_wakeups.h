// What wakes the main loop from outside while it waits for window events: a second start asking for
// the window, and a request to quit (SIGTERM at logout, SIGINT). A watcher thread takes them and
// posts an empty GLFW event; the loop picks them up in its next turn. On Windows both arrive as window
// messages instead, so nothing here does anything.
#pragma once

#include <atomic>
#include <thread>

struct SingleInstance;

struct LoopWakeups {
    std::thread watcher;
    int stopPipe[2] = {-1, -1};
    std::atomic<bool> showRequested{false};
    std::atomic<bool> quitRequested{false};
};

// Before the window can show: from then on SIGTERM and SIGINT no longer kill the program; they are
// kept until the loop runs and end it the way the close button does.
void catchQuitSignals();
// Needs GLFW initialised and catchQuitSignals called.
void startLoopWakeups(LoopWakeups& wakeups, SingleInstance& instance);
// Before GLFW shuts down.
void stopLoopWakeups(LoopWakeups& wakeups);

// Each true once per request.
bool takeShowWakeup(LoopWakeups& wakeups);
bool takeQuitWakeup(LoopWakeups& wakeups);
