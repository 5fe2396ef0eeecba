/*
 * Stamps messages with the GLFW clock and draws the current one, red or green, taking no space
 * while it is empty.
 */
#include "status_line_view.h"

#include "draw_helpers.h"
#include "palette.h"

#include <GLFW/glfw3.h>

#include <utility>

void postNow(StatusLine& status, std::string text, bool isError)
{
    postStatus(status, std::move(text), isError, glfwGetTime());
}

void drawStatusLine(const StatusLine& status)
{
    if (status.text.empty()) return;
    gap(2);
    wrappedText(status.text, status.isError ? palette::kRed : palette::kGreen);
}
