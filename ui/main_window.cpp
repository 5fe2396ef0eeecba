// The frame of the main window: the header, the view for the mix's state, and the rows pinned below it.
#include "main_window.h"

#include "about_window.h"
#include "footer.h"
#include "header.h"
#include "mixing_view.h"
#include "settings_view.h"
#include "status_line_view.h"
#include "view_state.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

namespace {

constexpr float kLeastViewRows = 3.0f;  // what the view keeps of a window too short for it, in frame heights

// The view below the header grows with its content and scrolls where the window is too short for it,
// so the Start/Stop row, the status line and the footer stay in view under it. They are as high as
// they were in the last frame; a change of that height asks for a frame to settle it. The view spans
// the window from edge to edge with the window's side padding inside, so headers reach into the
// padding as they do in the window and its scrollbar sits at the window's edge.
bool beginView(float pinnedHeight)
{
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const float padding = ImGui::GetStyle().WindowPadding.x;
    // With 600 available and 120 pinned the view may take 480. With 150 available and a frame
    // height of 25 only 30 would be left, so it gets 75 and the rows below are pushed down.
    const float most = std::max(available.y - pinnedHeight, kLeastViewRows * ImGui::GetFrameHeight());
    // Moves left into the window's padding; the width below adds the padding back twice, once for
    // each side.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() - padding);
    // Applies to the next window begun, so it must come right before BeginChild. The view still
    // shrinks to its content and scrolls only past this height.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, most));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, 0.0f));
    const bool shown = ImGui::BeginChild("view", ImVec2(available.x + 2.0f * padding, 0.0f),
                                         ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysUseWindowPadding,
                                         ImGuiWindowFlags_NoBackground);
    // The child took its padding when it began. Popping here, and not after the contents, keeps
    // the changed padding from popups opened inside the view.
    ImGui::PopStyleVar();
    // The caller must call EndChild whichever value this returns.
    return shown;
}

void notePinnedHeight(ViewState& view, float height)
{
    if (height == view.pinnedHeight) return;
    view.pinnedHeight = height;
    view.frameWanted = true;
}

}  // namespace

void drawMainWindow(ViewState& view)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // No background of its own: the frame's clear paints the same colour, and a software renderer
    // pays for every fill of the whole window.
    ImGui::Begin("Corvane", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    const bool mixing = view.engine->isMixing();
    drawHeader(mixing);
    if (beginView(view.pinnedHeight)) {
        if (mixing)
            drawMixingView(view);
        else
            drawSettingsView(view);
    }
    ImGui::EndChild();
    const float pinnedTop = ImGui::GetCursorPosY();
    if (mixing)
        drawStopRow(view);
    else
        drawStartRow(view);
    drawStatusLine(view.status);
    drawFooter(view);
    notePinnedHeight(view, ImGui::GetCursorPosY() - pinnedTop);
    drawAboutWindow();
    ImGui::End();
}
