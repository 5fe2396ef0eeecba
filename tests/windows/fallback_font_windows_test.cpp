// Which Windows font a character outside Inter is looked for in. The test puts empty stand-ins for
// the fonts into the (Wine prefix's) Windows fonts folder, where only their existence counts, and
// takes them away again; a font that was already there is left alone.
#include "fallback_font.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string fontsFolder()
{
    char windows[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    return std::string(windows, length) + "\\Fonts\\";
}

class FontFiles {
public:
    FontFiles(const FontFiles&) = delete;
    FontFiles& operator=(const FontFiles&) = delete;
    explicit FontFiles(const std::vector<std::string>& names)
    {
        fs::create_directories(fontsFolder());
        for (const std::string& name : names) {
            const std::string path = fontsFolder() + name;
            if (fs::exists(path)) continue;
            std::ofstream(path).put('\0');
            made.push_back(path);
        }
    }
    ~FontFiles()
    {
        for (const std::string& path : made) fs::remove(path);
    }

private:
    std::vector<std::string> made;
};

TEST(FallbackFontTest, TheFirstExistingFileOfTheCharactersListOnceAndForAll)
{
    struct Case {
        const char* name;
        char32_t codePoint;
        std::vector<std::string> present;
        std::vector<std::string> merged;
        std::string expected;  // file name, or empty
    };
    const std::vector<Case> cases = {
        {"kana, first choice there", U'\u3042', {"YuGothM.ttc", "meiryo.ttc"}, {}, "YuGothM.ttc"},
        {"kana, only the last choice there", U'\u30A2', {"msgothic.ttc"}, {}, "msgothic.ttc"},
        {"small kana extension", U'\u31F0', {"meiryo.ttc"}, {}, "meiryo.ttc"},
        {"Hangul syllable", U'\uAC00', {"gulim.ttc"}, {}, "gulim.ttc"},
        {"ideograph", U'\u4E2D', {"msjh.ttc", "simsun.ttc"}, {}, "msjh.ttc"},
        {"full-width form", U'\uFF21', {"msyh.ttc"}, {}, "msyh.ttc"},
        {"Devanagari", U'\u0915', {"Nirmala.ttf"}, {}, "Nirmala.ttf"},
        {"Thai", U'\u0E01', {"tahoma.ttf"}, {}, "tahoma.ttf"},
        {"Latin-1", U'\u00E9', {"seguisym.ttf"}, {}, "seguisym.ttf"},
        {"nothing of the list there", U'\u0E01', {}, {}, ""},
        // The caller merges nothing for an answer it has merged before.
        {"the list's merged file ends the search", U'\u30A2', {"meiryo.ttc", "msgothic.ttc"}, {"meiryo.ttc"},
         "meiryo.ttc"},
        {"even when it is gone since", U'\u3042', {"msgothic.ttc"}, {"meiryo.ttc"}, "meiryo.ttc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FontFiles files(c.present);
        mergedFontFiles.clear();
        for (const std::string& name : c.merged) mergedFontFiles.insert(fontsFolder() + name);
        const FallbackFontFile found = fallbackFontFor(c.codePoint);
        EXPECT_EQ(found.path, c.expected.empty() ? std::string{} : fontsFolder() + c.expected);
        EXPECT_EQ(found.faceIndex, 0);
    }
    mergedFontFiles.clear();
}

}  // namespace
