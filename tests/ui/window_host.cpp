// A window that draws the main window with the real fonts, the OpenGL 3 renderer and a real
// engine, driven by clicks given on the command line, for frame-time figures.
// Input goes through the toolkit's own event queue at the places the items were drawn, so the
// host needs no pointer; the window system only shows the result.
//
//   corvane_window_host [--scale S] [--height H] [--pick ROW NAME]... [--click ITEM]...
//                       [--frames N] [--bench FRAMES]
//
// The window is 580 x 660 (or 580 x H) pixels at UI scale 1, multiplied by the scale.
//
// Actions run in the order given. --bench prints the CPU time of a frame of the current view.
#include "auto_align_result.h"
#include "item_probe.h"
#include "main_window.h"
#include "palette.h"
#include "toolkit_style.h"
#include "view_state.h"
#include "window_icon.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds what the actions share. Drawing a frame fills the probe through the global itemProbe, and
// click and pick look up positions there for the next input. The window is created and destroyed
// by main; this struct just uses it.
struct Host {
    ViewState view;
    ItemProbe probe;
    GLFWwindow* window = nullptr;

    // One frame: the parts measured by --bench, then the swap and a short wait so the meters move
    // at the pace of a shown window.
    void frame(bool paced = true)
    {
        buildAndRender();
        glfwSwapBuffers(window);
        glfwPollEvents();
        // The view leaves these two to its host: old status messages are cleared and a finished
        // auto-align is taken in between frames.
        expireStatus(view.status, glfwGetTime());
        handleAutoAlignResult(view);
        if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }

    void buildAndRender()
    {
        // Without this, items of earlier frames would stay in the list, and find, which returns
        // the first match, could give an old position.
        probe.items.clear();
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        ImGuiIO& io = ImGui::GetIO();
        // No platform backend runs here, so size and time step have to be set by hand before
        // NewFrame. The fixed step moves the toolkit's time by 1/60 s a frame, however long the
        // frame really took.
        io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
        io.DeltaTime = 1.0f / 60.0f;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        drawMainWindow(view);
        ImGui::Render();
        glViewport(0, 0, width, height);
        const ImVec4 clear = ImGui::ColorConvertU32ToFloat4(palette::kBackground);
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }

    // The pointer leads into the probe's list and is good until the next frame clears it.
    const ProbedItem* find(const std::string& name) const
    {
        for (const ProbedItem& item : probe.items) {
            if (item.name == name) return &item;
        }
        return nullptr;
    }

    // The first frame brings the positions up to date. Move, press and release then get a frame
    // each, so the toolkit sees the item hovered before the button goes down. The item's position
    // is read before the next frame replaces the list.
    bool click(const std::string& name)
    {
        frame();
        const ProbedItem* item = find(name);
        if (item == nullptr) {
            std::fprintf(stderr, "window_host: no item \"%s\"\n", name.c_str());
            return false;
        }
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent((item->min.x + item->max.x) / 2.0f, (item->min.y + item->max.y) / 2.0f);
        frame();
        io.AddMouseButtonEvent(0, true);
        frame();
        io.AddMouseButtonEvent(0, false);
        frame();
        // Away from the items, so no tooltip or hover shows.
        io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
        frame();
        frame();
        return true;
    }

    bool pick(int row, const std::string& name)
    {
        const std::vector<DeviceInfo>& captures = view.engine->captureDevices();
        const auto found = std::find_if(captures.begin(), captures.end(),
                                        [&](const DeviceInfo& d) { return d.name == name; });
        if (found == captures.end()) {
            std::fprintf(stderr, "window_host: no mic \"%s\"\n", name.c_str());
            return false;
        }
        // Item names join a kind, a position and the row: the third mic for row 0 means "mic#0" to
        // open the list, then "in2#0". If the first click fails, the second isn't tried.
        const std::string suffix = "#" + std::to_string(row);
        return click("mic" + suffix) && click("in" + std::to_string(found - captures.begin()) + suffix);
    }

    // Repeats the steps of buildAndRender with time stamps between them. The swap, the event
    // polling and the sleep come after the last stamp, so they stay out of both figures.
    void bench(int frames)
    {
        std::vector<double> buildMs, totalMs;
        for (int i = 0; i < frames; ++i) {
            const double start = threadCpuMs();
            probe.items.clear();
            int width = 0, height = 0;
            glfwGetFramebufferSize(window, &width, &height);
            ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
            ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
            ImGui_ImplOpenGL3_NewFrame();
            ImGui::NewFrame();
            drawMainWindow(view);
            ImGui::Render();
            const double built = threadCpuMs();
            glViewport(0, 0, width, height);
            // Clears with the colour set by an earlier buildAndRender: it is kept in the OpenGL
            // context, and main draws a frame before any action runs.
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            const double rendered = threadCpuMs();
            buildMs.push_back(built - start);
            totalMs.push_back(rendered - start);
            glfwSwapBuffers(window);
            glfwPollEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("frames %d  build median %.3f ms  build+render median %.3f ms  (p90 %.3f ms)\n", frames,
                    median(buildMs), median(totalMs), percentile(totalMs, 0.9));
    }

    // CPU time of this thread alone, so sleeping and the engine's other threads don't count. 2 s
    // and 500000000 ns give 2500 ms.
    static double threadCpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    // Sorts its own copy, so the caller's list keeps its order. The position is rounded down with
    // no averaging: of 10 values, 0.9 * 9 = 8.1 picks the ninth smallest, and the median is the
    // fifth.
    static double percentile(std::vector<double> values, double p)
    {
        std::sort(values.begin(), values.end());
        return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
    }
    static double median(const std::vector<double>& values) { return percentile(values, 0.5); }
};

// Takes the first match that has a value after it. It reads ahead of the action loop because the
// window's size has to be known before any action runs.
float numberArgument(int argc, char** argv, const std::string& option, float fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == option) return std::strtof(argv[i + 1], nullptr);
    }
    return fallback;
}

}  // namespace

// Exits with 0 when all actions ran, 1 when there is no window or an item or mic wasn't found, and
// 2 for an option it can't use.
int main(int argc, char** argv)
{
    const float scale = numberArgument(argc, argv, "--scale", 1.0f);
    const float height = numberArgument(argc, argv, "--height", 660.0f);
    if (!glfwInit()) {
        std::fprintf(stderr, "window_host: no display\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    Host host;
    host.window = glfwCreateWindow(static_cast<int>(580 * scale), static_cast<int>(height * scale), "Corvane", nullptr,
                                   nullptr);
    if (host.window == nullptr) {
        std::fprintf(stderr, "window_host: no OpenGL 3 window\n");
        glfwTerminate();
        return 1;
    }
    setWindowIcon(host.window);
    glfwMakeContextCurrent(host.window);
    // Swaps don't wait for the display, which leaves the pace to the sleeps in frame and bench.
    glfwSwapInterval(0);

    ImGui::CreateContext();
    // No layout file is read or written, so one run's window state doesn't reach the next.
    ImGui::GetIO().IniFilename = nullptr;
    addEmbeddedFonts();
    applyStyle(scale);
    // Needs the context made current above; GLSL 1.30 is the shading language of the OpenGL 3.0
    // asked for.
    ImGui_ImplOpenGL3_Init("#version 130");
    itemProbe = &host.probe;

    host.view.engine = AudioEngine::create();
    host.view.settingsPath = std::filesystem::temp_directory_path() / "corvane_window_host.json";
    // Starts from default settings, not saved ones, so the same arguments begin from the same
    // choices.
    host.view.selection = selectionFromSettings(MixSettings{}, host.view.engine->captureDevices(),
                                                host.view.engine->outputDevices());
    host.frame();

    int status = 0;
    for (int i = 1; i < argc && status == 0; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        // Both were read before the window opened; here their values are just stepped over.
        if ((option == "--scale" || option == "--height") && hasValue) {
            ++i;
        } else if (option == "--pick" && i + 2 < argc) {
            status = host.pick(std::atoi(argv[i + 1]), argv[i + 2]) ? 0 : 1;
            i += 2;
        } else if (option == "--click" && hasValue) {
            status = host.click(argv[++i]) ? 0 : 1;
        } else if (option == "--frames" && hasValue) {
            for (int n = std::atoi(argv[++i]); n > 0; --n) host.frame();
        } else if (option == "--bench" && hasValue) {
            host.bench(std::atoi(argv[++i]));
        } else {
            // Also reached by a known option whose value is missing, as the conditions above then
            // fail.
            std::fprintf(stderr, "window_host: unknown option %s\n", option.c_str());
            status = 2;
        }
    }
    if (status != 0 && !host.view.status.text.empty())
        std::fprintf(stderr, "window_host: status line: %s\n", host.view.status.text.c_str());

    itemProbe = nullptr;
    host.view.engine->stopMixing();
    // The renderer frees its OpenGL objects here, so it goes before the toolkit's context and the
    // window that holds the OpenGL context.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(host.window);
    glfwTerminate();
    host.view.engine.reset();
    // A file that was never written is no error: remove just returns false.
    std::filesystem::remove(host.view.settingsPath);
    return status;
}
