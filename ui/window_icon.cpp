#include "window_icon.h"

#include <GLFW/glfw3.h>

// Raw RGBA rows, generated from the logo's SVG (see ui/CMakeLists.txt).
extern const unsigned char windowIcon16[];
extern const unsigned char windowIcon24[];
extern const unsigned char windowIcon32[];
extern const unsigned char windowIcon48[];
extern const unsigned char windowIcon64[];
extern const unsigned char windowIcon128[];

void setWindowIcon(GLFWwindow* window)
{
    // GLFW copies the pixels and never writes to them; its struct just isn't const.
    GLFWimage images[] = {
        {16, 16, const_cast<unsigned char*>(windowIcon16)},
        {32, 32, const_cast<unsigned char*>(windowIcon32)},
        {48, 48, const_cast<unsigned char*>(windowIcon48)},
        {128, 128, const_cast<unsigned char*>(windowIcon128)},
    };
    glfwSetWindowIcon(window, 4, images);
}

std::span<const IconPixels> trayIconSizes()
{
    static constexpr IconPixels sizes[] = {
        {16, windowIcon16}, {24, windowIcon24}, {32, windowIcon32}, {48, windowIcon48}, {64, windowIcon64},
    };
    return sizes;
}
