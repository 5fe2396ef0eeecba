// The program's icon for its window, compiled in from the logo at build time.
#pragma once

struct GLFWwindow;

// Gives the window the icon in 16, 32, 48 and 128 pixels; the window system picks the size.
void setWindowIcon(GLFWwindow* window);
