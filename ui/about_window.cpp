// The About window: name, tagline, build line and the scrollable credits.
#include "app_style.h"
#include "credits.h"
#include "item_probe.h"
#include "product_links.h"
#include "ui_texts.h"
#include "view_logic.h"
#include "widgets.h"
#include "window_parts.h"

#include <imgui.h>

namespace {
constexpr int kBuildNumber = 1;
}

void openAboutWindow() { ImGui::OpenPopup(ui_texts::kAboutTitle); }

void drawAboutWindow()
{
    ImGui::SetNextWindowSize(ImVec2(520.0f * uiScale, 460.0f * uiScale), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(ui_texts::kAboutTitle, nullptr, ImGuiWindowFlags_NoSavedSettings)) return;

    ImGui::PushFont(semiboldFont, 18.0f);
    ImGui::TextUnformatted(ui_texts::kProductName);
    ImGui::PopFont();
    ImGui::TextUnformatted(aboutTagline(hostOfAddress(kWebSite)).c_str());
    ImGui::TextDisabled("Build %d  (%s)", kBuildNumber, CORVANE_BUILD_ID);

    ImGui::Spacing();
    sectionHeading(ui_texts::kCredits);
    // Lines from the packages' own files run wider than the window, so the region also scrolls
    // sideways rather than cutting them off.
    if (ImGui::BeginChild("credits", ImVec2(0.0f, -ImGui::GetFrameHeightWithSpacing()), ImGuiChildFlags_Borders,
                          ImGuiWindowFlags_HorizontalScrollbar)) {
        ImGui::PushFont(regularFont, 12.5f);
        ImGui::TextUnformatted(kCreditsText);
        ImGui::PopFont();
    }
    ImGui::EndChild();
    probeLastItem(ui_texts::kCredits);
    if (ImGui::Button(ui_texts::kClose)) ImGui::CloseCurrentPopup();
    probeLastItem(ui_texts::kClose);
    ImGui::EndPopup();
}
