// Before any window exists the reason goes into a message box of its own.
#include "startup_error.h"

#include <windows.h>

void showStartupError(const char* text)
{
    MessageBoxA(nullptr, text, "Corvane", MB_OK | MB_ICONERROR);
}
