/*
 * Draws either straight into the current window's draw list or through Dear ImGui items with a
 * font and colours pushed around them. The logo and the chip only paint, so the layout cursor
 * stays where it was, while the button, the heading and the meter row submit items and move it.
 * Each push has its pop in the same function, so an early return added between the two would leave
 * the style or font stack uneven.
 */
#include "widgets.h"

#include "item_probe.h"
#include "palette.h"
#include "toolkit_style.h"

#include <numbers>
#include <string>

namespace {
// Side of the square the logo's coordinates are written in. At size 64 one unit is 0.25 pixels, so
// the 13-unit stroke comes out 3.25 pixels wide.
constexpr float kLogoGrid = 256.0f;
}  // namespace

void drawLogo(ImVec2 origin, float size)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float u = size / kLogoGrid;
    const auto at = [&](float gx, float gy) { return ImVec2(origin.x + gx * u, origin.y + gy * u); };
    const float stroke = 13.0f * u;

    // Later shapes cover earlier ones, so the background square has to be drawn first.
    draw->AddRectFilled(at(8, 8), at(248, 248), palette::kAccent, 56.0f * u);
    draw->AddRectFilled(at(46, 72), at(84, 128), palette::kLogoEars, 19.0f * u);
    draw->AddRectFilled(at(172, 72), at(210, 128), palette::kLogoEars, 19.0f * u);
    draw->AddRectFilled(at(102, 46), at(154, 144), palette::kWhite, 26.0f * u);
    // With y pointing down, the angles 0 to pi trace the lower half of the circle: from (174, 124)
    // through (128, 170) to (82, 124). The two short lines below continue upwards from those ends.
    draw->PathArcTo(at(128, 124), 46.0f * u, 0.0f, std::numbers::pi_v<float>, 24);
    draw->PathStroke(palette::kWhite, ImDrawFlags_None, stroke);
    draw->AddLine(at(82, 116), at(82, 124), palette::kWhite, stroke);
    draw->AddLine(at(174, 116), at(174, 124), palette::kWhite, stroke);
    draw->AddLine(at(128, 172), at(128, 198), palette::kWhite, stroke);
    draw->AddLine(at(98, 204), at(158, 204), palette::kWhite, stroke);
}

void drawStateChip(const char* label, uint32_t accent, uint32_t fill, float rightX, float topY)
{
    ImGui::PushFont(semiboldFont, 13.0f);
    // Measured after the font is pushed, so the width is that of the text as drawn.
    const ImVec2 textSize = ImGui::CalcTextSize(label);
    const float pad = 10.0f * uiScale;
    const float dot = 7.0f * uiScale;
    const float gap = 6.0f * uiScale;
    // At scale 1 a 40-pixel word gives 40 + 20 + 7 + 6 = 73, so the pill starts 73 pixels left of
    // rightX. The 8 added to the height is the 4 above the text, used again when it is drawn, and
    // 4 below.
    const float w = textSize.x + 2.0f * pad + dot + gap;
    const float h = textSize.y + 8.0f * uiScale;
    const ImVec2 topLeft(rightX - w, topY);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(topLeft, ImVec2(topLeft.x + w, topLeft.y + h), fill, h / 2.0f);
    draw->AddCircleFilled(ImVec2(topLeft.x + pad + dot / 2.0f, topLeft.y + h / 2.0f), dot / 2.0f, accent);
    draw->AddText(ImVec2(topLeft.x + pad + dot + gap, topLeft.y + 4.0f * uiScale), accent, label);
    ImGui::PopFont();
}

bool primaryButton(const char* label, ImVec2 size)
{
    ImGui::PushStyleColor(ImGuiCol_Button, palette::kAccent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette::kAccentHovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette::kAccentPressed);
    ImGui::PushStyleColor(ImGuiCol_Border, palette::kAccent);
    ImGui::PushStyleColor(ImGuiCol_Text, palette::kWhite);
    // Size 0 keeps the current font size and changes only the face.
    ImGui::PushFont(semiboldFont, 0.0f);
    const bool clicked = ImGui::Button(label, size);
    probeLastItem(label);
    ImGui::PopFont();
    // The count must match the colours pushed above.
    ImGui::PopStyleColor(5);
    return clicked;
}

void sectionHeading(const char* text)
{
    ImGui::PushFont(semiboldFont, 15.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopFont();
}

void drawLevelMeter(const MeterLayout& layout, const char* label, float level, float peak, bool talking)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The row's start is kept twice: in window coordinates for moving the cursor, and in screen
    // coordinates for the draw list.
    const ImVec2 rowStart = ImGui::GetCursorPos();
    const ImVec2 rowScreen = ImGui::GetCursorScreenPos();
    if (talking) {
        draw->AddCircleFilled(ImVec2(rowScreen.x + 4.0f * uiScale, rowScreen.y + ImGui::GetFontSize() / 2.0f),
                              4.0f * uiScale, palette::kAccent);
    }

    // The label is indented with or without the dot, so it doesn't shift when the talking state
    // changes.
    ImGui::SetCursorPosX(rowStart.x + 14.0f * uiScale);
    ImGui::PushFont(talking ? semiboldFont : regularFont, 0.0f);
    // The 22 taken off is the 14 of indent plus 8 of space before the bar: a labelWidth of 150 at
    // scale 1 leaves 128. The measuring uses the font just pushed, and passes an end pointer
    // because a string_view need not end in a null.
    const std::string fitted = fitLabel(label, layout.labelWidth - 22.0f * uiScale, [](std::string_view text) {
        return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    });
    ImGui::TextUnformatted(fitted.c_str());
    ImGui::PopFont();

    ImGui::SameLine(rowStart.x + layout.labelWidth, 0.0f);
    // Centres the bar on the text line: a 10-pixel bar beside a 16-pixel font starts 3 pixels
    // down.
    ImGui::SetCursorPosY(rowStart.y + (ImGui::GetFontSize() - layout.barHeight) / 2.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Draw-list shapes take no layout space, so this empty item reserves the bar's. The position
    // is read before it because the item moves the cursor.
    ImGui::Dummy(ImVec2(layout.barWidth, layout.barHeight));

    const float rounding = layout.barHeight / 2.0f;
    draw->AddRectFilled(p, ImVec2(p.x + layout.barWidth, p.y + layout.barHeight), palette::kMeterTrack, rounding);
    // The fill's length follows the level, but its colour follows the peak.
    if (const float fill = levelFillWidth(level, layout); fill > 0.0f)
        draw->AddRectFilled(p, ImVec2(p.x + fill, p.y + layout.barHeight), meterFillColour(peak), rounding);
    if (const float marker = peakMarkerOffset(peak, layout); marker >= 0.0f) {
        draw->AddLine(ImVec2(p.x + marker, p.y + 2.0f * uiScale),
                      ImVec2(p.x + marker, p.y + layout.barHeight - 2.0f * uiScale), palette::kPeakMarker,
                      2.0f * uiScale);
    }

    ImGui::SameLine();
    // Undoes the bar's centring, so the readout lines up with the label.
    ImGui::SetCursorPosY(rowStart.y);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(peakReadout(peak).c_str());
    ImGui::PopStyleColor();
}
