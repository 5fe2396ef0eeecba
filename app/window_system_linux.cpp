#include "window_system.h"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cmath>

// A minimised window is already unmapped, so unmapping it (glfwHideWindow) tells the window manager
// nothing and it stays on the taskbar; the withdrawal's synthetic UnmapNotify is what makes it let go.
void withdrawWindow(GLFWwindow* window)
{
    Display* display = glfwGetX11Display();
    XWithdrawWindow(display, glfwGetX11Window(window), DefaultScreen(display));
    XFlush(display);
}

// glfwWaitEventsTimeout can't wait on a second descriptor, so this polls the X connection beside it.
// A second start and a signal still wake it: their thread posts an empty event, an X message here.
void waitForWindowOrFd(int otherFd, short otherEvents, double maxSeconds)
{
    Display* display = glfwGetX11Display();
    // Events that Xlib already read (a round trip since the last poll of events) would never show
    // on the connection again.
    if (XEventsQueued(display, QueuedAfterFlush) > 0) return;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {otherFd, otherEvents, 0}};
    // Rounded up: waking a little early would only spin through turns until the frame is due.
    const int timeoutMs = static_cast<int>(std::ceil(maxSeconds * 1000.0));
    poll(fds, 2, timeoutMs);  // an interrupted wait just ends the turn early
}
