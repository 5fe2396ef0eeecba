// The About window: name, tagline, build line and the scrollable credits, a modal popup over the
// main window. Main thread, inside a frame.
#pragma once

// Opens it from the current id scope; the footer's "About" link calls it from the main window's.
void openAboutWindow();
// Draws it while it is open; called every frame after the footer, in the same id scope.
void drawAboutWindow();
