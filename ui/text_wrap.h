// Long text broken into lines that fit a width, for the About window's credits. Plain functions, no
// toolkit, so they are tested without a window. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

// One line to draw: text[begin, end) of the wrapped text, `indent` pixels in from the left edge.
struct WrappedLine {
    size_t begin = 0;
    size_t end = 0;
    float indent = 0.0f;
};

// Each of the text's own lines broken at spaces into lines no wider than `width`; a line's leading
// spaces indent the lines it is broken into as well. Nothing is broken inside a word, so an address
// or a checksum stays whole: one too long for what is left of a line starts the next one, and one
// wider than a whole line stands on a line of its own. Blank lines stay.
std::vector<WrappedLine> wrapText(std::string_view text, float width,
                                  const std::function<float(std::string_view)>& textWidth);
