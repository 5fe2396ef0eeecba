// What the window needs from the window system beyond GLFW: taking a minimised window off the
// taskbar, and a wait that also wakes for another connection of the main loop. Main thread only.
#pragma once

struct GLFWwindow;

// Hides the window so it leaves the screen and the taskbar, also when it is minimised (the window
// manager then forgets it until it is shown again). bringWindowBack shows it again.
void withdrawWindow(GLFWwindow* window);

// Sleeps until a window event arrives, `otherFd` becomes ready for `otherEvents` (poll() flags; -1
// for none), or `maxSeconds` passed. Handles nothing: the next glfwPollEvents takes the events.
void waitForWindowOrFd(int otherFd, short otherEvents, double maxSeconds);
