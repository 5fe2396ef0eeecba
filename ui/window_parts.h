// The pieces of the main window that live in their own files, and what they share. Main thread,
// inside a frame.
#pragma once

#include <cstdint>
#include <string>

struct AppState;
struct StatusLine;

// Posts on the application clock, the one the main loop expires the line with.
void postNow(StatusLine& status, std::string text, bool isError);

// The mixing view without its "Stop mixing" row, which stays in view below it.
void drawMixingView(AppState& app);
void drawStopRow(AppState& app);
void drawStatusLine(const StatusLine& status);
void startAtLoginCheckbox(bool& startAtLogin, StatusLine& status);

// The footer's "About" link opens it; drawn every frame after the footer.
void openAboutWindow();
void drawAboutWindow();

// The toolkit's large button height, shared by "Start mixing" and "Stop mixing".
float largeButtonHeight();

inline constexpr uint32_t kMutedColour = 0xff7a6368;  // also the style's disabled-text colour

// A size in pixels at UI scale 1, scaled.
float px(float size);
// An empty item of `height` pixels at UI scale 1.
void gap(float height);
// Text wrapped at the window's right edge, drawn verbatim.
void wrappedText(const std::string& text, uint32_t colour);
// A tooltip for the last item while it is hovered.
void tooltip(const char* text);
