// The main window's footer: the About link, the web site's link where there is one, and Quit.
// Main thread, inside a frame.
#pragma once

struct ViewState;

// Sets view.quitClicked in the frame Quit is clicked.
void drawFooter(ViewState& view);
