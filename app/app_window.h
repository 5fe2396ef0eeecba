// The window, its OpenGL context and the UI toolkit on it, and the two halves of every drawn frame.
// Main thread only.
#pragma once

struct AppState;
struct GLFWwindow;

// The window (hidden when `autostart`) with the toolkit, fonts and style set up; null after the
// reason went to the user (startup error) and GLFW was shut down again.
GLFWwindow* createAppWindow(bool autostart);

// Applies a content scale that changed since the last frame, loads fallback glyphs for changed
// device names, and starts the toolkit's frame.
void beginFrame(AppState& app);
// Renders the toolkit's frame and presents it.
void endFrame(GLFWwindow* window);

// True once after window events arrived (input, a resize, an expose, a change of scale) or the pointer
// moved over the focused window: the window has something new to show.
bool takeWindowEvents(GLFWwindow* window);

// Back ends, toolkit, window and GLFW, in that order.
void destroyAppWindow(GLFWwindow* window);

// Brings a hidden or minimised window back, in front.
void bringWindowBack(GLFWwindow* window);
