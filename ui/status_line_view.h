// The status line as the window shows it, and posting to it from the views. Main thread.
#pragma once

#include "status_line.h"

#include <string>

// Posts on the application clock (glfwGetTime), the one the main loop expires the line with.
void postNow(StatusLine& status, std::string text, bool isError);

// The line under the Start/Stop row, green for a success and red for an error; nothing while it is
// empty. Inside a frame.
void drawStatusLine(const StatusLine& status);
