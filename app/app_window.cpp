#include "app_window.h"

#include "app_state.h"
#include "app_texts.h"
#include "fallback_font.h"
#include "palette.h"
#include "startup_error.h"
#include "toolkit_style.h"
#include "window_icon.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace {

constexpr int kWindowWidth = 580;
constexpr int kWindowHeight = 660;
constexpr int kMinWidth = 500;
constexpr int kMinHeight = 520;

// A scale reported by GLFW and not yet applied; 0 means none. Applied at the next drawn frame.
float pendingContentScale = 0.0f;
// Window events since takeWindowEvents last looked, and where it last saw the pointer.
bool windowEventsArrived = false;
double lastPointerX = 0.0;
double lastPointerY = 0.0;

void onContentScaleChanged(GLFWwindow*, float xscale, float)
{
    pendingContentScale = xscale;
    windowEventsArrived = true;
}

template <typename... Arguments>
void onWindowEvent(GLFWwindow*, Arguments...)
{
    windowEventsArrived = true;
}

// Set before the toolkit's back end installs its own: it calls these after handling an event itself.
void watchWindowEvents(GLFWwindow* window)
{
    glfwSetCursorPosCallback(window, onWindowEvent<double, double>);
    glfwSetCursorEnterCallback(window, onWindowEvent<int>);
    glfwSetMouseButtonCallback(window, onWindowEvent<int, int, int>);
    glfwSetScrollCallback(window, onWindowEvent<double, double>);
    glfwSetKeyCallback(window, onWindowEvent<int, int, int, int>);
    glfwSetCharCallback(window, onWindowEvent<unsigned int>);
    glfwSetWindowFocusCallback(window, onWindowEvent<int>);
    glfwSetWindowRefreshCallback(window, onWindowEvent<>);
    glfwSetFramebufferSizeCallback(window, onWindowEvent<int, int>);
    glfwSetWindowContentScaleCallback(window, onContentScaleChanged);
}

}  // namespace

GLFWwindow* createAppWindow(bool autostart)
{
    if (!glfwInit()) {
        showStartupError(texts::kWindowOpenFailed);
        return nullptr;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, autostart ? GLFW_FALSE : GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(kWindowWidth, kWindowHeight, "Corvane", nullptr, nullptr);
    if (window == nullptr) {
        showStartupError(texts::kOpenGlMissing);
        glfwTerminate();
        return nullptr;
    }
    setWindowIcon(window);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    float scale = 1.0f;
    glfwGetWindowContentScale(window, &scale, nullptr);
    if (!(scale > 0.0f)) scale = 1.0f;
    // Set once: a later change of scale restyles the UI but keeps these limits.
    glfwSetWindowSizeLimits(window, static_cast<int>(kMinWidth * scale), static_cast<int>(kMinHeight * scale),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
    watchWindowEvents(window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    addEmbeddedFonts();
    applyStyle(scale);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    return window;
}

void beginFrame(AppState& app)
{
    if (pendingContentScale > 0.0f) {
        applyStyle(pendingContentScale);
        pendingContentScale = 0.0f;
    }
    if (app.view.deviceNamesChanged) {
        for (const DeviceInfo& device : app.view.engine->captureDevices()) ensureFallbackGlyphs(device.name);
        for (const DeviceInfo& device : app.view.engine->outputDevices()) ensureFallbackGlyphs(device.name);
        app.view.deviceNamesChanged = false;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

void endFrame(GLFWwindow* window)
{
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 clear = ImGui::ColorConvertU32ToFloat4(palette::kBackground);
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

// The toolkit's back end also reads the pointer of a focused window at every frame, so it follows a
// pointer that moved without an event (one warped into the window under Wine): such a move counts too,
// or the click that follows would land before the toolkit saw where.
bool takeWindowEvents(GLFWwindow* window)
{
    bool arrived = windowEventsArrived;
    windowEventsArrived = false;
    if (glfwGetWindowAttrib(window, GLFW_FOCUSED)) {
        double x = 0.0;
        double y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        arrived = arrived || x != lastPointerX || y != lastPointerY;
        lastPointerX = x;
        lastPointerY = y;
    }
    return arrived;
}

void destroyAppWindow(GLFWwindow* window)
{
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}

void bringWindowBack(GLFWwindow* window)
{
    glfwShowWindow(window);
    glfwRestoreWindow(window);
    glfwFocusWindow(window);
}
