#include "window_system.h"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

// A hidden window has no taskbar button.
void withdrawWindow(GLFWwindow* window)
{
    if (HWND handle = glfwGetWin32Window(window)) ShowWindow(handle, SW_HIDE);
}

// Everything that wakes the loop on Windows arrives as a window message.
void waitForWindowOrFd(int, short, double maxSeconds)
{
    glfwWaitEventsTimeout(maxSeconds);
}
