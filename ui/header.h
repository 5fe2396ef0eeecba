// The main window's header: the logo, the product name and the chip that says whether it mixes.
// Main thread, inside a frame.
#pragma once

void drawHeader(bool mixing);
