// The "Start at login" checkbox, shown under the settings and in the mixing view's Stop row. Main
// thread, inside a frame.
#pragma once

#include "status_line.h"

// Ticking it writes or removes the system's start-at-login entry at once; where that fails the box
// goes back and the line says so.
void startAtLoginCheckbox(bool& startAtLogin, StatusLine& status);
