// The tray icon: its tooltip follows the mix, its menu reopens the window or quits. On Linux it is a
// StatusNotifierItem; without a session bus or a panel that hosts it `trayAdded` stays false, so
// minimise iconifies the window and a second start brings it back. On Windows it is the notification
// area's icon, with the program's window procedure in front of the toolkit's from addTray to
// removeTray: minimise hides the window into the tray.
#pragma once

struct AppState;

void addTray(AppState& app);            // sets trayAdded
void updateTray(AppState& app);         // once per loop turn
bool takeTrayQuitRequest(AppState& app);// its "Quit" was chosen
void removeTray(AppState& app);

// The loop's wait between turns, shown or hidden: until a window event, a message for the tray or at
// most `maxSeconds`.
void waitForEvents(AppState& app, double maxSeconds);
