// The About window: name, tagline, build line and the scrollable credits, wrapped to its width.
#include "about_window.h"

#include "credits.h"
#include "item_probe.h"
#include "product_links.h"
#include "text_wrap.h"
#include "toolkit_style.h"
#include "ui_texts.h"
#include "view_logic.h"
#include "widgets.h"

#include <imgui.h>

#include <string_view>
#include <vector>

namespace {
constexpr int kBuildNumber = 1;

// Measures in the font that is current, so drawCredits has to run with the credits' font already
// pushed.
float textWidth(std::string_view text)
{
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// Wrapped to the region's width, again only when that width or the font size changed; only the lines
// in view are drawn.
void drawCredits()
{
    // Kept between frames. The font size starts at 0, which differs from the real one, so the
    // first draw wraps the text.
    static std::vector<WrappedLine> lines;
    static float wrappedWidth = 0.0f;
    static float wrappedFontSize = 0.0f;
    const float width = ImGui::GetContentRegionAvail().x;
    if (width != wrappedWidth || ImGui::GetFontSize() != wrappedFontSize) {
        lines = wrapText(kCreditsText, width, textWidth);
        wrappedWidth = width;
        wrappedFontSize = ImGui::GetFontSize();
    }
    const std::string_view text = kCreditsText;
    const float left = ImGui::GetCursorPosX();
    // Spaced as the lines of one block of text.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    ImGuiListClipper clipper;
    // The clipper places rows by this fixed height, which holds only while the vertical item
    // spacing is 0 and each entry takes one line: at 15 pixels a line, the entry at index 100
    // starts 1500 pixels down.
    clipper.Begin(static_cast<int>(lines.size()), ImGui::GetTextLineHeight());
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const WrappedLine& line = lines[static_cast<size_t>(i)];
            ImGui::SetCursorPosX(left + line.indent);
            // A WrappedLine holds offsets into the credits, not text of its own.
            ImGui::TextUnformatted(text.data() + line.begin, text.data() + line.end);
        }
    }
    ImGui::PopStyleVar();
}
}  // namespace

// A popup's id depends on ImGui's ID stack, so this must be called at the same stack level as
// drawAboutWindow.
void openAboutWindow() { ImGui::OpenPopup(ui_texts::kAboutTitle); }

void drawAboutWindow()
{
    ImGui::SetNextWindowSize(ImVec2(520.0f * uiScale, 460.0f * uiScale), ImGuiCond_Appearing);
    // EndPopup may only follow a BeginPopupModal that returned true, so a closed window leaves
    // here.
    if (!ImGui::BeginPopupModal(ui_texts::kAboutTitle, nullptr, ImGuiWindowFlags_NoSavedSettings)) return;

    ImGui::PushFont(semiboldFont, 18.0f);
    ImGui::TextUnformatted(ui_texts::kProductName);
    ImGui::PopFont();
    ImGui::TextUnformatted(aboutTagline(hostOfAddress(kWebSite)).c_str());
    ImGui::TextDisabled("Build %d  (%s)", kBuildNumber, CORVANE_BUILD_ID);

    ImGui::Spacing();
    sectionHeading(ui_texts::kCredits);
    // The negative height leaves one row at the bottom for the Close button.
    if (ImGui::BeginChild("credits", ImVec2(0.0f, -ImGui::GetFrameHeightWithSpacing()), ImGuiChildFlags_Borders)) {
        ImGui::PushFont(regularFont, 12.5f);
        drawCredits();
        ImGui::PopFont();
    }
    // Unlike EndPopup, EndChild is due even when BeginChild returned false.
    ImGui::EndChild();
    probeLastItem(ui_texts::kCredits);
    if (ImGui::Button(ui_texts::kClose)) ImGui::CloseCurrentPopup();
    probeLastItem(ui_texts::kClose);
    ImGui::EndPopup();
}
