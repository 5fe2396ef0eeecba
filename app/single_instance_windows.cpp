// One running copy per logon: the named mutex "Local\Corvane.Running" marks it, only by existing; it
// is never waited on or owned. A second copy posts "Corvane.Show" to the first copy's window.
#include "single_instance.h"

#include "shell_messages_windows.h"

#include <windows.h>

unsigned showWindowMessage = 0;

namespace {
constexpr char kInstanceMutex[] = "Local\\Corvane.Running";
constexpr char kShowMessage[] = "Corvane.Show";
// GLFW 3.4's window class and the main window's title: both must match.
constexpr wchar_t kWindowClass[] = L"GLFW30";
constexpr wchar_t kWindowTitle[] = L"Corvane";
}  // namespace

bool claimSingleInstance(SingleInstance& instance)
{
    showWindowMessage = RegisterWindowMessageA(kShowMessage);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kInstanceMutex);
    // Without a mutex the check can't be made: run as the first instance.
    if (mutex == nullptr) return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    instance.mutex = mutex;
    return true;
}

// A first copy still starting has no window yet: then nothing is posted.
void handOverToFirstInstance()
{
    HWND window = FindWindowW(kWindowClass, kWindowTitle);
    if (window == nullptr || showWindowMessage == 0) return;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    // The first copy may take the foreground when it answers the message.
    AllowSetForegroundWindow(processId);
    PostMessageA(window, showWindowMessage, 0, 0);
}

// The window procedure answers the show message itself.
bool takeShowRequest(SingleInstance&)
{
    return false;
}

void closeSingleInstance(SingleInstance& instance)
{
    if (instance.mutex != nullptr) CloseHandle(static_cast<HANDLE>(instance.mutex));
    instance.mutex = nullptr;
}
