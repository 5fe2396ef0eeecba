// Says why start-up failed where the user can see it before any window exists: standard error on
// Linux, a message box on Windows. Main thread only.
#pragma once

void showStartupError(const char* text);
