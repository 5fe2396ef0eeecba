// The tray icon: its tooltip follows the mix, its menu reopens the window or quits. Not built yet on
// Linux: every call is a no-op there and `trayAdded` stays false, so minimise iconifies the window
// and a second start brings it back.
#pragma once

struct AppState;

void addTray(AppState& app);            // sets trayAdded
void updateTray(AppState& app);         // once per loop turn
bool takeTrayQuitRequest(AppState& app);// its "Quit" was chosen
void removeTray(AppState& app);
