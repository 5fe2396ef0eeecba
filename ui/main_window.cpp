// Placeholder until the window's contents land: a bare window over the whole client area.
#include "main_window.h"

#include "app_state.h"

#include <imgui.h>

void drawMainWindow(AppState& app)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("Corvane", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    app.quitClicked = false;
    ImGui::End();
}
