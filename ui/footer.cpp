/*
 * Draws a separator and one row under it, with the links from the left and Quit set against the
 * right edge.
 */
#include "footer.h"

#include "about_window.h"
#include "draw_helpers.h"
#include "item_probe.h"
#include "product_links.h"
#include "ui_texts.h"
#include "view_logic.h"
#include "view_state.h"

#include <imgui.h>

void drawFooter(ViewState& view)
{
    gap(4);
    ImGui::Separator();
    const float x0 = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    if (ImGui::TextLink(ui_texts::kAbout)) openAboutWindow();
    probeLastItem(ui_texts::kAbout);
    if (kWebSite[0] != '\0') {
        ImGui::SameLine();
        ImGui::TextLinkOpenURL(hostOfAddress(kWebSite).c_str(), kWebSite);
    }
    // A small button is its text plus the frame padding on both sides, so starting that far short
    // of the right edge makes it end there.
    ImGui::SameLine(x0 + avail - (ImGui::CalcTextSize(ui_texts::kQuit).x + 2.0f * ImGui::GetStyle().FramePadding.x));
    view.quitClicked = ImGui::SmallButton(ui_texts::kQuit);
    probeLastItem(ui_texts::kQuit);
}
