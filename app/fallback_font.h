// Device names in scripts that Inter lacks: system fonts merged into the regular face on demand, each
// file at most once per process. Main thread only; needs the ImGui context with the embedded fonts.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// Font files already merged into the regular face (full paths).
extern std::set<std::string> mergedFontFiles;

// Merges a system font for every character of `text` (UTF-8) that the regular face can't draw,
// from the next frame on. Characters outside U+0080..U+FFFF are skipped.
void ensureFallbackGlyphs(std::string_view text);

// Lenient UTF-8: a broken sequence ends at the first byte that doesn't continue it, with the value
// built so far, and decoding goes on at that byte; a stray continuation byte is a code point itself.
std::vector<char32_t> decodeUtf8Leniently(std::string_view text);

// [SECTION] What each system gives it: fontconfig on Linux (fallback_font_linux.cpp), the Windows
// fonts folder and fixed lists per script on Windows (fallback_font_windows.cpp)

struct FallbackFontFile {
    std::string path;  // empty: no installed font covers the character
    int faceIndex = 0; // within a collection file
};

// The installed font that best covers `codePoint`.
FallbackFontFile fallbackFontFor(char32_t codePoint);
