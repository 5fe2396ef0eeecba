// Placeholder until the embedded fonts and the style land: ImGui's own font and light theme.
#include "app_style.h"

#include <imgui.h>

float uiScale = 1.0f;
ImFont* regularFont = nullptr;
ImFont* semiboldFont = nullptr;

void addEmbeddedFonts()
{
    regularFont = ImGui::GetIO().Fonts->AddFontDefault();
    semiboldFont = regularFont;
}

void applyStyle(float scale)
{
    uiScale = scale;
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();
    ImGui::StyleColorsLight(&style);
    style.ScaleAllSizes(scale);
    style.FontScaleDpi = scale;
}
