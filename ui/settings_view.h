// The settings view, shown while no mix runs: microphones, output, sound options and start at login,
// and the Start row that stays in view below it; while a lost mix waits for its devices, also its
// Stop and Diagnostics. Main thread, inside a frame.
#pragma once

struct ViewState;

// The scrolling part, which changes the selection, refreshes the engine's device lists and may make
// the virtual cable.
void drawSettingsView(ViewState& view);
// "Start mixing", disabled with the reason beside it while the selection can't start; a start saves
// the choices. While a lost mix waits for its devices, "Stop mixing" beside it ends the wait.
void drawStartRow(ViewState& view);
