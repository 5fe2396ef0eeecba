// The embedded faces and the style, on a real ImGui context without a window.
#include "app_style.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace {

struct ToolkitContext {
    ToolkitContext()
    {
        ImGui::CreateContext();
        // Glyphs are baked on demand only for a renderer that takes new textures.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        ImGui::GetIO().IniFilename = nullptr;
        addEmbeddedFonts();
    }
    ~ToolkitContext() { ImGui::DestroyContext(); }
};

TEST(AppStyle, BothInterFacesDrawAndRegularIsTheDefault)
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

TEST(AppStyle, ARescaleStartsFromTheDefaultsAndNeverCompounds)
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

TEST(AppStyle, ColoursOnTopOfTheLightTheme)
{
    ToolkitContext context;
    applyStyle(1.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    struct Case {
        ImGuiCol slot;
        ImU32 packed;
    };
    const Case cases[] = {
        {ImGuiCol_Text, 0xFF26171A},         {ImGuiCol_WindowBg, 0xFFFAF5F6},
        {ImGuiCol_CheckMark, 0xFFEA4662},    {ImGuiCol_ScrollbarBg, 0x00000000},
        {ImGuiCol_TextSelectedBg, 0x3CEA4662}, {ImGuiCol_ModalWindowDimBg, 0x5A26171A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ImGui::GetStyleColorName(c.slot));
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[c.slot]), c.packed);
    }
    ImGuiStyle light;
    ImGui::StyleColorsLight(&light);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_TitleBg]),
              ImGui::ColorConvertFloat4ToU32(light.Colors[ImGuiCol_TitleBg]));
}

}  // namespace
