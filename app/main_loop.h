// Bringing the program up, the main loop and the shutdown, in their fixed orders. Main thread only.
#pragma once

struct AppState;

// Start-up from the window on (the command line and the single instance are settled): window and
// toolkit, engine, settings, selection, start-at-login state, tray and loop wake-ups. False when the
// window couldn't be opened (the reason was shown); nothing else was set up then.
bool bringUpApp(AppState& app);

// One turn; false when the program is to end.
bool runLoopTurn(AppState& app);
void runMainLoop(AppState& app);

void shutdownApp(AppState& app);
