// The toolkit's look: Inter Regular and SemiBold compiled into the executable, and the light style
// with the program's own spacing and colours.
#include "toolkit_style.h"

#include "palette.h"

#include <imgui.h>

// The font files' bytes, generated at build time from the Inter package (see ui/CMakeLists.txt).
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
    {ImGuiCol_Text, palette::kInk},
    {ImGuiCol_TextDisabled, palette::kMuted},
    {ImGuiCol_WindowBg, palette::kBackground},
    {ImGuiCol_ChildBg, palette::kWhite},
    {ImGuiCol_PopupBg, palette::kWhite},
    {ImGuiCol_Border, palette::kHairline},
    {ImGuiCol_FrameBg, palette::kWhite},
    {ImGuiCol_FrameBgHovered, palette::kFieldHovered},
    {ImGuiCol_FrameBgActive, palette::kPressed},
    {ImGuiCol_ScrollbarBg, palette::kTransparent},
    {ImGuiCol_ScrollbarGrab, palette::kScrollbarGrab},
    {ImGuiCol_ScrollbarGrabHovered, palette::kScrollbarGrabHovered},
    {ImGuiCol_ScrollbarGrabActive, palette::kScrollbarGrabActive},
    {ImGuiCol_CheckMark, palette::kAccent},
    {ImGuiCol_Button, palette::kWhite},
    {ImGuiCol_ButtonHovered, palette::kButtonHovered},
    {ImGuiCol_ButtonActive, palette::kPressed},
    {ImGuiCol_Header, palette::kPressed},
    {ImGuiCol_HeaderHovered, palette::kRowHovered},
    {ImGuiCol_HeaderActive, palette::kRowPressed},
    {ImGuiCol_Separator, palette::kHairline},
    {ImGuiCol_PlotHistogram, palette::kAccent},
    {ImGuiCol_TextLink, palette::kAccent},
    {ImGuiCol_TextSelectedBg, palette::kTextSelection},
    {ImGuiCol_NavCursor, palette::kAccent},
    {ImGuiCol_ModalWindowDimBg, palette::kModalDim},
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
