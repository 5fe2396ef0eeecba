// On Windows nothing wakes the loop from outside GLFW: a second start's show message reaches the
// window procedure, which brings the window back by itself, and there are no quit signals to catch.
#include "loop_wakeups.h"

void catchQuitSignals() {}

void startLoopWakeups(LoopWakeups&, SingleInstance&) {}

void stopLoopWakeups(LoopWakeups&) {}

bool takeShowWakeup(LoopWakeups&)
{
    return false;
}

bool takeQuitWakeup(LoopWakeups&)
{
    return false;
}
