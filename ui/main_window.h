// The one ImGui window of the program, covering the application window: header, settings or mixing
// view, status line, footer. Main thread only.
#pragma once

struct AppState;

// Draws one frame of the main window; between beginFrame and endFrame.
void drawMainWindow(AppState& app);
