// Fallback glyphs from the system's real fonts (fonts-wqy-microhei covers kana and ideographs),
// merged into a real ImGui atlas without a window.
#include "fallback_font.h"
#include "toolkit_context.h"
#include "toolkit_style.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace {

// A fresh atlas, which no fallback file has been merged into yet.
struct GlyphContext {
    GlyphContext() { mergedFontFiles.clear(); }
    ToolkitContext toolkit;

    // One frame that draws `text`, as the device list would.
    void drawFrame(const char* text)
    {
        ImGui::NewFrame();
        ImGui::TextUnformatted(text);
        ImGui::Render();
    }
};

const ImFontGlyph* drawableGlyph(char32_t codePoint)
{
    return regularFont->GetFontBaked(ImGui::GetStyle().FontSizeBase)->FindGlyphNoFallback(static_cast<ImWchar>(codePoint));
}

TEST(FallbackGlyphs, MergesOneFilePerScriptOnceAndOnlyWhenNeeded)
{
    GlyphContext context;
    struct Step {
        const char* name;
        size_t mergedAfter;
    };
    const Step steps[] = {
        {"USB Audio Device", 0},
        {"Micro de l'\xC3\xA9tudiant", 0},            // Latin-1: Inter has it
        {"\xF0\x9F\x8E\xA4\xF0\x9F\x8E\xA7", 0},       // emoji only: beyond the basic plane
        {"\xE3\x83\x9E\xE3\x82\xA4\xE3\x82\xAF 1", 1},  // マイク 1
        {"\xE3\x81\x82\xE3\x81\x84 USB", 1},            // あい: the merged file has them already
        {"\xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E", 1},    // 麦克风: so does it for these ideographs
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ensureFallbackGlyphs(step.name);
        EXPECT_EQ(mergedFontFiles.size(), step.mergedAfter);
    }
}

TEST(FallbackGlyphs, TheNameThatCausedTheMergeDrawsInTheNextFrame)
{
    GlyphContext context;
    const char* name = "\xE3\x83\x9E\xE3\x82\xA4\xE3\x82\xAF";  // マイク
    // Drawn once before the merge, the characters are looked up and remembered as missing.
    context.drawFrame(name);
    ASSERT_EQ(drawableGlyph(0x30DE), nullptr);
    ensureFallbackGlyphs(name);
    ASSERT_EQ(mergedFontFiles.size(), 1u);
    context.drawFrame(name);
    for (const char32_t codePoint : {0x30DE, 0x30A4, 0x30AF}) {
        SCOPED_TRACE(static_cast<unsigned>(codePoint));
        EXPECT_NE(drawableGlyph(codePoint), nullptr);
    }
    EXPECT_NE(drawableGlyph('A'), nullptr);  // Inter still draws what it has
}

TEST(FallbackGlyphs, BrokenUtf8DecodesOnFromTheBreak)
{
    struct Case {
        std::string text;
        std::vector<char32_t> expected;
    };
    const Case cases[] = {
        {"a\xC3\xA9", {'a', 0xE9}},
        {"\xE3\x83\x9E", {0x30DE}},
        {"\xF0\x9F\x8E\xA4", {0x1F3A4}},
        {"\xE3\x83" "A", {0xC3, 'A'}},       // cut short: the value so far, then the byte that broke it
        {"\x80\xBF", {0x80, 0xBF}},         // stray continuation bytes stand for themselves
        {"\xE3", {0x03}},                   // a lead at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(decodeUtf8Leniently(c.text), c.expected);
    }
    GlyphContext context;
    ensureFallbackGlyphs("\xE3\x83" "A\xFF\xFE\x80");  // no crash, nothing to merge for it
    EXPECT_TRUE(mergedFontFiles.size() <= 1u);
}

}  // namespace
