// The Windows fonts folder and fixed lists of the system fonts that cover each script. The first file
// of a list that exists is the list's one font: once it is merged, the later files are never tried.
#include "fallback_font.h"

#include <windows.h>

#include <string_view>

namespace {

// Each script's system fonts, separated by "|" and tried from left to right.
constexpr const char* kKanaFonts = "YuGothM.ttc|meiryo.ttc|msgothic.ttc";
constexpr const char* kHangulFonts = "malgun.ttf|gulim.ttc";
constexpr const char* kCjkFonts = "msyh.ttc|msjh.ttc|YuGothM.ttc|simsun.ttc";
constexpr const char* kIndicFonts = "Nirmala.ttc|Nirmala.ttf";
constexpr const char* kThaiFonts = "LeelawUI.ttf|tahoma.ttf";
constexpr const char* kOtherFonts = "segoeui.ttf|seguisym.ttf";

struct ScriptRange {
    char32_t first;
    char32_t last;
    const char* fonts;
};

// Tested in this order; a code point in none of them takes kOtherFonts.
constexpr ScriptRange kScriptRanges[] = {
    {0x3040, 0x30FF, kKanaFonts},   {0x31F0, 0x31FF, kKanaFonts},   {0x1100, 0x11FF, kHangulFonts},
    {0x3130, 0x318F, kHangulFonts}, {0xAC00, 0xD7AF, kHangulFonts}, {0x2E80, 0x303F, kCjkFonts},
    {0x3400, 0x4DBF, kCjkFonts},    {0x4E00, 0x9FFF, kCjkFonts},    {0xF900, 0xFAFF, kCjkFonts},
    {0xFF00, 0xFFEF, kCjkFonts},    {0x0900, 0x0DFF, kIndicFonts},  {0x0E00, 0x0E7F, kThaiFonts},
};

const char* fontsFor(char32_t codePoint)
{
    for (const ScriptRange& range : kScriptRanges) {
        if (codePoint >= range.first && codePoint <= range.last) return range.fonts;
    }
    return kOtherFonts;
}

}  // namespace

// A file of the list that is already merged ends the search with that file, which the caller then
// skips: the list never gets a second one.
FallbackFontFile fallbackFontFor(char32_t codePoint)
{
    FallbackFontFile result;
    char windowsFolder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryA(windowsFolder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return result;
    std::string_view files = fontsFor(codePoint);
    while (!files.empty()) {
        const size_t bar = files.find('|');
        const std::string_view name = files.substr(0, bar);
        files = bar == std::string_view::npos ? std::string_view{} : files.substr(bar + 1);
        std::string path = std::string(windowsFolder, length) + "\\Fonts\\" + std::string(name);
        if (mergedFontFiles.count(path) != 0 || GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            result.path = std::move(path);
            return result;
        }
    }
    return result;
}
