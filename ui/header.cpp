/*
 * Paints the logo, name and state chip at offsets from the cursor's screen position, then moves
 * the layout past them with one empty item.
 */
#include "header.h"

#include "draw_helpers.h"
#include "palette.h"
#include "toolkit_style.h"
#include "ui_texts.h"
#include "widgets.h"

#include <imgui.h>

void drawHeader(bool mixing)
{
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    drawLogo(origin, px(32));

    ImGui::PushFont(semiboldFont, 21.0f);
    // The font size is read while the larger font is pushed; half the height left of the logo's 32
    // centres the name beside it.
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(origin.x + px(42), origin.y + (px(32) - ImGui::GetFontSize()) / 2.0f), palette::kInk,
        ui_texts::kProductName);
    ImGui::PopFont();

    const float right = origin.x + avail;
    if (mixing)
        drawStateChip(ui_texts::kChipMixing, palette::kGreen, palette::kMixingFill, right, origin.y + px(5));
    else
        drawStateChip(ui_texts::kChipStopped, palette::kMuted, palette::kStoppedFill, right, origin.y + px(5));
    // Text added to the draw list takes no layout space, so this item keeps the next view from
    // starting over it.
    ImGui::Dummy(ImVec2(0.0f, px(36)));
}
