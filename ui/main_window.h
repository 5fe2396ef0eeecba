// The one ImGui window of the program, covering the application window: header, settings or mixing
// view, Start/Stop row, status line and footer, and the About window over them. Main thread only.
#pragma once

struct ViewState;

// Draws one frame of the main window; between the toolkit's NewFrame and Render. Sets
// view.frameWanted when the pinned rows' height changed and the next frame should settle it.
void drawMainWindow(ViewState& view);
