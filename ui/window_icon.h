// The program's icon for its window and its tray icon, compiled in from the logo at build time.
#pragma once

#include <span>

struct GLFWwindow;

// Gives the window the icon in 16, 32, 48 and 128 pixels; the window system picks the size.
void setWindowIcon(GLFWwindow* window);

// One compiled-in size: straight RGBA, 8 bits a channel, rows top down.
struct IconPixels {
    int size;  // width and height
    const unsigned char* rgba;
};

// The sizes a tray shows, 16 to 64 pixels, smallest first.
std::span<const IconPixels> trayIconSizes();
