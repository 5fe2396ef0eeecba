// Small drawing helpers every view uses: sizes at the UI scale, gaps, wrapped text, tooltips. Main
// thread, inside a frame.
#pragma once

#include <cstdint>
#include <string>

// A size in pixels at UI scale 1, scaled.
float px(float size);
// An empty item of `height` pixels at UI scale 1.
void gap(float height);
// Text wrapped at the window's right edge, drawn verbatim.
void wrappedText(const std::string& text, uint32_t colour);
// A tooltip for the last item while it is hovered.
void tooltip(const char* text);
// The toolkit's large button height, shared by "Start mixing" and "Stop mixing" so the row keeps its
// height when one replaces the other.
float largeButtonHeight();
