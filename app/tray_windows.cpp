// [SECTION] Tray icon   [SECTION] Window procedure   [SECTION] Loop hooks
// The notification-area icon and the program's window procedure in front of the toolkit's: minimise
// hides the window into the tray, the icon and a second start bring it back, the icon's menu quits.
#include "tray.h"

#include "app_state.h"
#include "app_texts.h"
#include "mix_watch.h"
#include "shell_messages_windows.h"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <shellapi.h>

#include <cstring>

namespace {

constexpr UINT kTrayIconId = 1001;
constexpr UINT kTrayCallbackMessage = WM_APP + 1;
constexpr UINT_PTR kMenuOpen = 1;
constexpr UINT_PTR kMenuQuit = 2;

// Process-wide: one window, one icon.
HWND trayWindow = nullptr;
WNDPROC previousWindowProc = nullptr;
bool trayQuitRequested = false;

// [SECTION] Tray icon

NOTIFYICONDATAA trayRecord(HWND window, UINT flags)
{
    NOTIFYICONDATAA record;
    std::memset(&record, 0, sizeof record);
    record.cbSize = sizeof record;
    record.hWnd = window;
    record.uID = kTrayIconId;
    record.uFlags = flags;
    return record;
}

void setTip(NOTIFYICONDATAA& record, const char* tip)
{
    std::strncpy(record.szTip, tip, sizeof record.szTip - 1);
}

bool addTrayIcon(HWND window)
{
    NOTIFYICONDATAA record = trayRecord(window, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    record.uCallbackMessage = kTrayCallbackMessage;
    const int iconSize = GetSystemMetrics(SM_CXSMICON);
    record.hIcon = static_cast<HICON>(
        LoadImageA(GetModuleHandleA(nullptr), "GLFW_ICON", IMAGE_ICON, iconSize, iconSize, LR_SHARED));
    setTip(record, texts::kTrayTooltipStopped);
    return Shell_NotifyIconA(NIM_ADD, &record) == TRUE;
}

// [SECTION] Window procedure

void bringBack(HWND window)
{
    ShowWindow(window, SW_RESTORE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
}

// Built anew each time; TrackPopupMenu holds the loop until the menu closes.
void showTrayMenu(HWND window)
{
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    AppendMenuA(menu, MF_STRING, kMenuOpen, texts::kTrayOpenWindow);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kMenuQuit, texts::kTrayQuit);
    POINT cursor{};
    GetCursorPos(&cursor);
    // Without it the menu stays open when the user clicks elsewhere.
    SetForegroundWindow(window);
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                         cursor.x, cursor.y, 0, window, nullptr));
    DestroyMenu(menu);
    PostMessageA(window, WM_NULL, 0, 0);
    if (chosen == kMenuQuit) trayQuitRequested = true;
    if (chosen == kMenuOpen) bringBack(window);
}

LRESULT CALLBACK shellWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Not passed on: the toolkit never sees a minimised window.
    if (message == WM_SIZE && wParam == SIZE_MINIMIZED) {
        ShowWindow(window, SW_HIDE);
        return 0;
    }
    if (message == kTrayCallbackMessage) {
        switch (static_cast<UINT>(lParam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            bringBack(window);
            return 0;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            showTrayMenu(window);
            return 0;
        default:
            break;
        }
    }
    if (showWindowMessage != 0 && message == showWindowMessage) {
        bringBack(window);
        return 0;
    }
    if (previousWindowProc != nullptr) return CallWindowProcW(previousWindowProc, window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// [SECTION] Loop hooks

void addTray(AppState& app)
{
    app.trayAdded = false;
    app.trayTooltip = texts::kTrayTooltipStopped;
    trayQuitRequested = false;
    trayWindow = glfwGetWin32Window(app.window);
    if (trayWindow == nullptr) return;
    // The procedure replaced here is the toolkit back end's, which passes on to GLFW's.
    previousWindowProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(trayWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(shellWindowProc)));
    app.trayAdded = addTrayIcon(trayWindow);
}

// Sends nothing while the text stays the same.
void updateTray(AppState& app)
{
    const char* tooltip = trayTooltipText(app);
    if (!app.trayAdded || app.trayTooltip == tooltip) return;
    app.trayTooltip = tooltip;
    NOTIFYICONDATAA record = trayRecord(trayWindow, NIF_TIP);
    setTip(record, tooltip);
    Shell_NotifyIconA(NIM_MODIFY, &record);
}

bool takeTrayQuitRequest(AppState&)
{
    const bool requested = trayQuitRequested;
    trayQuitRequested = false;
    return requested;
}

// Also undoes the subclass: the toolkit's back end restores the procedure it replaced only when it
// shuts down, so ours must be gone before then (subclasses come off in reverse order).
void removeTray(AppState& app)
{
    if (trayWindow != nullptr && app.trayAdded) {
        NOTIFYICONDATAA record = trayRecord(trayWindow, 0);
        Shell_NotifyIconA(NIM_DELETE, &record);
    }
    app.trayAdded = false;
    if (trayWindow != nullptr && previousWindowProc != nullptr) {
        SetWindowLongPtrW(trayWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousWindowProc));
        previousWindowProc = nullptr;
    }
    trayWindow = nullptr;
}

// A tray click or the show message is a window message: it ends the wait at once.
void waitForEvents(AppState&, double maxSeconds)
{
    glfwWaitEventsTimeout(maxSeconds);
}
