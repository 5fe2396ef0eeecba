// The embedded faces and the style, on a real ImGui context without a window.
#include "toolkit_context.h"
#include "toolkit_style.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

TEST(ToolkitStyle, BothInterFacesDrawAndRegularIsTheDefault)
{
    ToolkitContext context;
    ASSERT_NE(regularFont, nullptr);
    ASSERT_NE(semiboldFont, nullptr);
    EXPECT_EQ(ImGui::GetIO().FontDefault, regularFont);
    const ImFontGlyph* regularW = regularFont->GetFontBaked(15)->FindGlyphNoFallback('W');
    const ImFontGlyph* semiboldW = semiboldFont->GetFontBaked(15)->FindGlyphNoFallback('W');
    ASSERT_NE(regularW, nullptr);
    ASSERT_NE(semiboldW, nullptr);
    EXPECT_GT(semiboldW->AdvanceX, regularW->AdvanceX);  // the heavier face is wider: two real faces
    EXPECT_TRUE(regularFont->IsGlyphInFont(0x00E9));      // é: device names in Latin-1 need no fallback
}

TEST(ToolkitStyle, ARescaleStartsFromTheDefaultsAndNeverCompounds)
{
    ToolkitContext context;
    struct Case {
        float scale;
        float paddingX, rounding, fontScale;
    };
    // Applied in this order: 1.5 twice, then back to 1.
    const Case cases[] = {{1.5f, 33.0f, 12.0f, 1.5f}, {1.5f, 33.0f, 12.0f, 1.5f}, {1.0f, 22.0f, 8.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        applyStyle(c.scale);
        const ImGuiStyle& style = ImGui::GetStyle();
        EXPECT_FLOAT_EQ(uiScale, c.scale);
        EXPECT_FLOAT_EQ(style.WindowPadding.x, c.paddingX);
        EXPECT_FLOAT_EQ(style.FrameRounding, c.rounding);
        EXPECT_FLOAT_EQ(style.FontScaleDpi, c.fontScale);
        EXPECT_FLOAT_EQ(style.FontSizeBase, 15.0f);
    }
}

// WCAG 2's contrast ratio of two opaque colours: 1 (the same) to 21 (black on white).
double contrast(const ImVec4& a, const ImVec4& b)
{
    auto luminance = [](const ImVec4& c) {
        auto linear = [](float channel) {
            const auto v = static_cast<double>(channel);
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.x) + 0.7152 * linear(c.y) + 0.0722 * linear(c.z);
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` as drawn over the opaque `under`.
ImVec4 over(const ImVec4& top, const ImVec4& under)
{
    const float a = top.w;
    return {top.x * a + under.x * (1 - a), top.y * a + under.y * (1 - a), top.z * a + under.z * (1 - a), 1.0f};
}

// Text reads on every surface it is drawn on (4.5:1, WCAG's level for body text), and the accent's
// marks stand out from the frames they sit in (3:1, its level for controls). Surfaces the palette
// leaves to the light theme count too: a dark base under it would fail them.
TEST(ToolkitStyle, TextAndMarksStandOutFromWhatTheyAreDrawnOn)
{
    ToolkitContext context;
    const ImVec4* colours = ImGui::GetStyle().Colors;
    const ImVec4 window = colours[ImGuiCol_WindowBg];
    struct Case {
        ImGuiCol foreground;
        ImGuiCol background;
        double least;
    };
    const Case cases[] = {
        {ImGuiCol_Text, ImGuiCol_WindowBg, 4.5},       {ImGuiCol_Text, ImGuiCol_ChildBg, 4.5},
        {ImGuiCol_Text, ImGuiCol_PopupBg, 4.5},        {ImGuiCol_Text, ImGuiCol_FrameBg, 4.5},
        {ImGuiCol_Text, ImGuiCol_FrameBgHovered, 4.5}, {ImGuiCol_Text, ImGuiCol_FrameBgActive, 4.5},
        {ImGuiCol_Text, ImGuiCol_Button, 4.5},         {ImGuiCol_Text, ImGuiCol_ButtonHovered, 4.5},
        {ImGuiCol_Text, ImGuiCol_ButtonActive, 4.5},   {ImGuiCol_Text, ImGuiCol_Header, 4.5},
        {ImGuiCol_Text, ImGuiCol_HeaderHovered, 4.5},  {ImGuiCol_Text, ImGuiCol_HeaderActive, 4.5},
        {ImGuiCol_Text, ImGuiCol_TextSelectedBg, 4.5}, {ImGuiCol_Text, ImGuiCol_TitleBg, 4.5},
        {ImGuiCol_Text, ImGuiCol_TitleBgActive, 4.5},  {ImGuiCol_Text, ImGuiCol_MenuBarBg, 4.5},
        {ImGuiCol_TextDisabled, ImGuiCol_WindowBg, 4.5}, {ImGuiCol_TextDisabled, ImGuiCol_FrameBg, 4.5},
        {ImGuiCol_TextLink, ImGuiCol_WindowBg, 4.5},
        {ImGuiCol_CheckMark, ImGuiCol_FrameBg, 3.0},   {ImGuiCol_CheckMark, ImGuiCol_FrameBgHovered, 3.0},
        {ImGuiCol_CheckMark, ImGuiCol_FrameBgActive, 3.0}, {ImGuiCol_PlotHistogram, ImGuiCol_FrameBg, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ImGui::GetStyleColorName(c.foreground)) + " on " +
                     ImGui::GetStyleColorName(c.background));
        const ImVec4 background = over(colours[c.background], window);
        EXPECT_GE(contrast(over(colours[c.foreground], background), background), c.least);
    }
}

}  // namespace
