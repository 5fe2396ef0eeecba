// The toolkit's look: Inter Regular and SemiBold compiled into the executable, and the light style
// with the program's own spacing and colours.
#include "app_style.h"

#include <imgui.h>

// The font files' bytes, generated at build time from the Inter package (see app/CMakeLists.txt).
extern const unsigned char interRegular[];
extern const unsigned int interRegular_size;
extern const unsigned char interSemiBold[];
extern const unsigned int interSemiBold_size;

float uiScale = 1.0f;
ImFont* regularFont = nullptr;
ImFont* semiboldFont = nullptr;

namespace {

constexpr float kFontPixels = 15.0f;

ImFont* addEmbeddedFont(const unsigned char* data, unsigned int size)
{
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes live in the executable
    // The atlas never writes to the data it doesn't own; its interface just isn't const.
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size),
                                                      kFontPixels, &config);
}

struct StyleColor {
    ImGuiCol slot;
    ImU32 packed;  // 0xAABBGGRR
};

// On top of the light theme; every other colour keeps its value there.
constexpr StyleColor kColors[] = {
    {ImGuiCol_Text, 0xFF26171A},
    {ImGuiCol_TextDisabled, 0xFF7A6368},
    {ImGuiCol_WindowBg, 0xFFFAF5F6},
    {ImGuiCol_ChildBg, 0xFFFFFFFF},
    {ImGuiCol_PopupBg, 0xFFFFFFFF},
    {ImGuiCol_Border, 0xFFECDFE2},
    {ImGuiCol_FrameBg, 0xFFFFFFFF},
    {ImGuiCol_FrameBgHovered, 0xFFFFF9FA},
    {ImGuiCol_FrameBgActive, 0xFFFFEBEF},
    {ImGuiCol_ScrollbarBg, 0x00000000},
    {ImGuiCol_ScrollbarGrab, 0xFFDECCD0},
    {ImGuiCol_ScrollbarGrabHovered, 0xFFCCB2B8},
    {ImGuiCol_ScrollbarGrabActive, 0xFFBA98A0},
    {ImGuiCol_CheckMark, 0xFFEA4662},  // the accent
    {ImGuiCol_Button, 0xFFFFFFFF},
    {ImGuiCol_ButtonHovered, 0xFFFCF2F4},
    {ImGuiCol_ButtonActive, 0xFFFFEBEF},
    {ImGuiCol_Header, 0xFFFFEBEF},
    {ImGuiCol_HeaderHovered, 0xFFFFE3E8},
    {ImGuiCol_HeaderActive, 0xFFFFD6DE},
    {ImGuiCol_Separator, 0xFFECDFE2},
    {ImGuiCol_PlotHistogram, 0xFFEA4662},
    {ImGuiCol_TextLink, 0xFFEA4662},
    {ImGuiCol_TextSelectedBg, 0x3CEA4662},
    {ImGuiCol_NavCursor, 0xFFEA4662},
    {ImGuiCol_ModalWindowDimBg, 0x5A26171A},
};

}  // namespace

void addEmbeddedFonts()
{
    // SemiBold goes in first and Regular last: this imgui asserts when a font is merged into a
    // destination that isn't the atlas's last font, and the fallback glyphs merge into Regular.
    // Regular is still the default font, through FontDefault rather than through being first.
    semiboldFont = addEmbeddedFont(interSemiBold, interSemiBold_size);
    regularFont = addEmbeddedFont(interRegular, interRegular_size);
    ImGui::GetIO().FontDefault = regularFont;
}

void applyStyle(float scale)
{
    uiScale = scale;
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();
    ImGui::StyleColorsLight(&style);

    style.FontSizeBase = kFontPixels;
    style.DisabledAlpha = 0.55f;
    style.WindowPadding = ImVec2(22, 18);
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildRounding = 10;
    style.ChildBorderSize = 1;
    style.PopupRounding = 8;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(10, 7);
    style.FrameRounding = 8;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(10, 8);
    style.ItemInnerSpacing = ImVec2(8, 6);
    style.ScrollbarSize = 10;
    style.ScrollbarRounding = 10;
    style.GrabRounding = 8;
    for (const StyleColor& c : kColors) {
        style.Colors[c.slot] = ImGui::ColorConvertU32ToFloat4(c.packed);
    }

    style.ScaleAllSizes(scale);
    style.FontScaleDpi = scale;
}
