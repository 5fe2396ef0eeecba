// Looks at and acts on the running program from inside Wine, as the Windows shell would:
//
//   window_probe state            prints none, hidden, minimised or shown (the window "Corvane")
//   window_probe wait STATE SECS  until the window is in STATE; exit 1 if it isn't by then
//   window_probe minimise         minimises the window
//   window_probe close            asks the window to close, as its close button does
//   window_probe run-value        prints the Run value "Corvane" (exit 1 when there is none)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND findCorvane()
{
    return FindWindowW(L"GLFW30", L"Corvane");
}

const char* windowState()
{
    HWND window = findCorvane();
    if (window == nullptr) return "none";
    if (!IsWindowVisible(window)) return "hidden";
    return IsIconic(window) ? "minimised" : "shown";
}

int waitFor(const char* state, double seconds)
{
    for (double waited = 0; waited < seconds; waited += 0.1) {
        if (std::strcmp(windowState(), state) == 0) return 0;
        Sleep(100);
    }
    std::fprintf(stderr, "window_probe: the window is %s, not %s\n", windowState(), state);
    return 1;
}

int printRunValue()
{
    wchar_t data[4096];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Corvane",
                     RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return 1;
    char utf8[8192];
    const int length = WideCharToMultiByte(CP_UTF8, 0, data, -1, utf8, sizeof utf8, nullptr, nullptr);
    if (length <= 0) return 1;
    std::printf("%s\n", utf8);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "state") return std::printf("%s\n", windowState()) < 0;
    if (command == "wait" && argc == 4) return waitFor(argv[2], std::atof(argv[3]));
    if (command == "minimise" || command == "close") {
        HWND window = findCorvane();
        if (window == nullptr) return 1;
        if (command == "minimise") ShowWindow(window, SW_MINIMIZE);
        else PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (command == "run-value") return printRunValue();
    std::fprintf(stderr, "usage: window_probe state | wait STATE SECONDS | minimise | close | run-value\n");
    return 2;
}
