/*
 * Thin wrappers over the toolkit in which sizes given at UI scale 1 are multiplied by uiScale.
 */
#include "draw_helpers.h"

#include "toolkit_style.h"

#include <imgui.h>

float px(float size) { return size * uiScale; }

void gap(float height) { ImGui::Dummy(ImVec2(0.0f, px(height))); }

void wrappedText(const std::string& text, uint32_t colour)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void tooltip(const char* text)
{
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

float largeButtonHeight() { return ImGui::GetFrameHeight() + px(6); }
