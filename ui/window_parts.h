// The pieces of the main window that live in their own files, and what they share. Main thread,
// inside a frame.
#pragma once

#include <string>

struct AppState;
struct StatusLine;

// Posts on the application clock, the one the main loop expires the line with.
void postNow(StatusLine& status, std::string text, bool isError);

void drawMixingView(AppState& app);
void drawStatusLine(const StatusLine& status);
void startWithWindowsCheckbox(bool& startWithWindows, StatusLine& status);

// The footer's "About" link opens it; drawn every frame after the footer.
void openAboutWindow();
void drawAboutWindow();

// The toolkit's large button height, shared by "Start mixing" and "Stop mixing".
float largeButtonHeight();
