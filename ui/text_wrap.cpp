/*
 * Turns text into byte ranges: wrapText cuts it at newlines, and wrapLine fills each line
 * greedily, word by word, appending to one shared vector. Widths come from the caller's textWidth,
 * in the same unit as width.
 */
#include "text_wrap.h"

#include <algorithm>

namespace {

void wrapLine(std::string_view text, size_t begin, size_t end, float width,
              const std::function<float(std::string_view)>& textWidth, std::vector<WrappedLine>& lines)
{
    // The search gives npos on a blank line; min caps it at end, so one empty line is still
    // pushed.
    const size_t indentEnd = std::min(text.find_first_not_of(' ', begin), end);
    const float indent = textWidth(text.substr(begin, indentEnd - begin));
    const float room = width - indent;
    WrappedLine line{indentEnd, indentEnd, indent};
    float lineWidth = 0.0f;
    for (size_t at = indentEnd; at < end;) {
        const size_t wordBegin = std::min(text.find_first_not_of(' ', at), end);
        if (wordBegin == end) break;  // trailing spaces
        const size_t wordEnd = std::min(text.find(' ', wordBegin), end);
        const float wordWidth = textWidth(text.substr(wordBegin, wordEnd - wordBegin));
        const bool lineEmpty = line.end == line.begin;
        const float gapWidth = lineEmpty ? 0.0f : textWidth(text.substr(at, wordBegin - at));
        // With room 100, a line at 60, a gap of 5 and a word of 40, 105 is too wide: the word
        // starts a new line and the gap is dropped.
        if (!lineEmpty && lineWidth + gapWidth + wordWidth > room) {
            lines.push_back(line);
            line.begin = wordBegin;
            lineWidth = wordWidth;
        } else {
            lineWidth += gapWidth + wordWidth;
        }
        line.end = wordEnd;
        at = wordEnd;
    }
    lines.push_back(line);
}

}  // namespace

std::vector<WrappedLine> wrapText(std::string_view text, float width,
                                  const std::function<float(std::string_view)>& textWidth)
{
    std::vector<WrappedLine> lines;
    for (size_t begin = 0; begin < text.size();) {
        const size_t end = std::min(text.find('\n', begin), text.size());
        wrapLine(text, begin, end, width, textWidth, lines);
        begin = end + 1;
    }
    return lines;
}
