// The mixing view: meters, Auto-Align, delays, diagnostics and Stop. Main thread only.
#pragma once

struct AppState;

// Once per main-loop turn, also while the window is hidden: hands a finished Auto-Align recording
// to its analysis and applies the result.
void handleAutoAlignResult(AppState& app);
