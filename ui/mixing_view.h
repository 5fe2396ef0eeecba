// The mixing view, shown while a mix runs: the summary, the level meters, Auto-Align and
// Diagnostics, and the Stop row that stays in view below it. Main thread, inside a frame.
#pragma once

struct ViewState;

// The scrolling part: reads the engine's meters and counters each frame; Auto-Align's buttons start
// a measurement or clear the delays (and save the choices).
void drawMixingView(ViewState& view);
// "Stop mixing" and start at login.
void drawStopRow(ViewState& view);
