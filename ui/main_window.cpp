// The main window: the frame and header, the settings view, the status line and the footer.
//
// Index of this file:
// [SECTION] Header
// [SECTION] Microphones
// [SECTION] Output area
// [SECTION] Sound
// [SECTION] Start
// [SECTION] Footer
// [SECTION] Shared pieces
// [SECTION] The frame
#include "main_window.h"

#include "app_state.h"
#include "app_style.h"
#include "engine_texts.h"
#include "item_probe.h"
#include "platform_texts.h"
#include "product_links.h"
#include "start_at_login.h"
#include "ui_texts.h"
#include "view_logic.h"
#include "cable_button.h"
#include "widgets.h"
#include "window_parts.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <optional>

namespace {
constexpr uint32_t kTitleColour = 0xff26171a;
constexpr uint32_t kMixingAccent = 0xff4e8c16;
constexpr uint32_t kMixingFill = 0xffe9f4e2;
constexpr uint32_t kStoppedAccent = 0xff7a6368;
constexpr uint32_t kStoppedFill = 0xfff3eaec;
constexpr uint32_t kCablePanelFill = 0xffdef5ff;
constexpr uint32_t kCablePanelBorder = 0xffa0d6f0;
constexpr uint32_t kValidationColour = 0xff006296;
constexpr uint32_t kErrorColour = 0xff2828be;
constexpr uint32_t kSuccessColour = 0xff4e8c16;

// [SECTION] Header

void drawHeader(bool mixing)
{
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    drawLogo(origin, px(32));

    ImGui::PushFont(semiboldFont, 21.0f);
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(origin.x + px(42), origin.y + (px(32) - ImGui::GetFontSize()) / 2.0f), kTitleColour,
        ui_texts::kProductName);
    ImGui::PopFont();

    if (mixing)
        drawStateChip(ui_texts::kChipMixing, kMixingAccent, kMixingFill, origin.x + avail, origin.y + px(5));
    else
        drawStateChip(ui_texts::kChipStopped, kStoppedAccent, kStoppedFill, origin.x + avail, origin.y + px(5));
    ImGui::Dummy(ImVec2(0.0f, px(36)));
}

// [SECTION] Microphones

void drawMicCombo(AppState& app, size_t row)
{
    MixSelection& selection = app.selection;
    const std::vector<DeviceInfo>& captures = app.engine->captureDevices();
    const std::string preview = micPreview(selection.rows[row], captures);
    if (ImGui::BeginCombo("##mic", preview.c_str(), ImGuiComboFlags_HeightLarge)) {
        if (captures.empty()) ImGui::TextDisabled("%s", ui_texts::kNoMicsFound);
        for (size_t k = 0; k < captures.size(); ++k) {
            const auto index = static_cast<int32_t>(k);
            const std::string label = captures[k].name + "##in" + std::to_string(k);
            const bool selected = selection.rows[row].deviceIndex == index;
            const ImGuiSelectableFlags flags =
                micTakenByOtherRow(selection, row, index) ? ImGuiSelectableFlags_Disabled : ImGuiSelectableFlags_None;
            if (ImGui::Selectable(label.c_str(), selected, flags)) pickMic(selection.rows[row], index);
            probeLastItem("in" + std::to_string(k), row);
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    probeLastItem("mic", row);
}

void drawBoostCombo(InputRow& row, size_t rowIndex)
{
    ImGui::SetNextItemWidth(px(96));
    int32_t& boostDb = row.options.boostDb;
    if (ImGui::BeginCombo("##boost", boostLabel(boostDb).c_str())) {
        for (const int32_t boost : kBoostsDb) {
            if (ImGui::Selectable(boostLabel(boost).c_str(), boost == boostDb)) boostDb = boost;
            probeLastItem(boostLabel(boost), rowIndex);
        }
        ImGui::EndCombo();
    }
    probeLastItem("boost", rowIndex);
    tooltip(text(texts::kBoostTooltip));
}

void refresh(AppState& app)
{
    if (refreshKeepingPicks(app.selection, *app.engine, app.deviceNamesChanged))
        postNow(app.status, ui_texts::kDeviceListRefreshed, false);
    else
        postNow(app.status, engineFaultText(app.engine->lastFault()), true);
}

void drawMicrophones(AppState& app)
{
    sectionHeading(ui_texts::kMicrophones);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float removeWidth = ImGui::CalcTextSize(ui_texts::kRemove).x + 2.0f * style.FramePadding.x;
    std::optional<size_t> removed;
    for (size_t i = 0; i < app.selection.rows.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - px(96) - removeWidth - 2.0f * style.ItemSpacing.x);
        drawMicCombo(app, i);
        ImGui::SameLine();
        drawBoostCombo(app.selection.rows[i], i);
        ImGui::SameLine();
        ImGui::BeginDisabled(app.selection.rows.size() < 2);
        if (ImGui::Button(ui_texts::kRemove)) removed = i;
        probeLastItem(ui_texts::kRemove, i);
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    if (removed) app.selection.rows.erase(app.selection.rows.begin() + static_cast<std::ptrdiff_t>(*removed));

    if (ImGui::Button(ui_texts::kAddMic)) app.selection.rows.push_back(InputRow{});
    probeLastItem(ui_texts::kAddMic);
    ImGui::SameLine();
    if (ImGui::Button(ui_texts::kRefresh)) refresh(app);
    probeLastItem(ui_texts::kRefresh);
}

// [SECTION] Output area

void checkCableAgain(AppState& app)
{
    if (refreshKeepingPicks(app.selection, *app.engine, app.deviceNamesChanged) &&
        !app.engine->outputDevices().empty())
        postNow(app.status, text(texts::kCableFound), false);
    else
        postNow(app.status, text(texts::kCableStillMissing), true);
}

void drawCablePanel(AppState& app)
{
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kCablePanelFill);
    ImGui::PushStyleColor(ImGuiCol_Border, kCablePanelBorder);
    if (ImGui::BeginChild("vbcable", ImVec2(0, 0),
                          ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding |
                              ImGuiChildFlags_AutoResizeY)) {
        sectionHeading(text(texts::kCableMissing));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text(texts::kCableExplanation));
        ImGui::PopTextWrapPos();
        if (primaryButton(text(texts::kGetCable))) {
            const CableOffer offer = provideVirtualCable();
            if (offer.lookAgain) checkCableAgain(app);
            if (!offer.problem.empty()) postNow(app.status, offer.problem, true);
        }
        ImGui::SameLine();
        if (ImGui::Button(ui_texts::kCheckAgain)) checkCableAgain(app);
        probeLastItem(ui_texts::kCheckAgain);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
}

void drawOutputCombo(AppState& app)
{
    const std::vector<DeviceInfo>& outputs = app.engine->outputDevices();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(ui_texts::kOutput);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##output", outputPreview(app.selection.outputIndex, outputs).c_str())) {
        for (size_t j = 0; j < outputs.size(); ++j) {
            const auto index = static_cast<int32_t>(j);
            const std::string label = outputs[j].name + "##out" + std::to_string(j);
            if (ImGui::Selectable(label.c_str(), app.selection.outputIndex == index)) app.selection.outputIndex = index;
            probeLastItem("out" + std::to_string(j));
        }
        ImGui::EndCombo();
    }
    probeLastItem(ui_texts::kOutput);
}

void drawOutputArea(AppState& app)
{
    gap(2);
    const std::vector<DeviceInfo>& outputs = app.engine->outputDevices();
    if (outputs.empty())
        drawCablePanel(app);
    else if (outputs.size() == 1)
        wrappedText(ui_texts::kSendsTheMixTo + outputs.front().name, kMutedColour);
    else
        drawOutputCombo(app);
}

// [SECTION] Sound

void toggle(const char* label, bool& value, const char* tip)
{
    ImGui::Checkbox(label, &value);
    probeLastItem(label);
    tooltip(tip);
}

void drawTargetCombo(SoundOptions& sound)
{
    ImGui::SameLine();
    ImGui::SetNextItemWidth(px(110));
    if (ImGui::BeginCombo("##target", targetLabel(sound.loudnessTargetDb, false).c_str())) {
        for (const int32_t target : kLoudnessTargetsDb) {
            const std::string label = targetLabel(target, true);
            if (ImGui::Selectable(label.c_str(), target == sound.loudnessTargetDb)) sound.loudnessTargetDb = target;
            probeLastItem(label);
        }
        ImGui::EndCombo();
    }
    probeLastItem("target");
    tooltip(ui_texts::kTargetTip);
}

void drawSound(SoundOptions& sound)
{
    gap(2);
    sectionHeading(ui_texts::kSound);
    toggle(ui_texts::kNoiseRemoval, sound.noiseRemoval, ui_texts::kNoiseRemovalTip);
    toggle(ui_texts::kMixNoiseRemoval, sound.mixNoiseRemoval, ui_texts::kMixNoiseRemovalTip);
    toggle(ui_texts::kBalanceVoices, sound.balanceVoices, ui_texts::kBalanceVoicesTip);
    toggle(ui_texts::kEvenLoudness, sound.evenLoudness, ui_texts::kEvenLoudnessTip);
    if (sound.evenLoudness) drawTargetCombo(sound);
}

// [SECTION] Start

void start(AppState& app)
{
    AudioEngine& engine = *app.engine;
    if (startFromSelection(app.selection, engine)) {
        saveSettings(app.selection, engine.captureDevices(), engine.outputDevices(), app.settingsPath);
        postNow(app.status, ui_texts::kMixingStarted, false);
    } else {
        postNow(app.status, engineFaultText(engine.lastFault()), true);
    }
}

void drawStart(AppState& app)
{
    gap(4);
    const std::string message = validateSelection(app.selection, app.engine->captureDevices().size(),
                                                  app.engine->outputDevices().size());
    ImGui::BeginDisabled(!message.empty());
    if (primaryButton(ui_texts::kStartMixing, ImVec2(px(170), largeButtonHeight()))) start(app);
    ImGui::EndDisabled();
    if (!message.empty()) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, kValidationColour);
        ImGui::TextUnformatted(message.c_str());
        ImGui::PopStyleColor();
    }
}

void drawSettingsView(AppState& app)
{
    drawMicrophones(app);
    drawOutputArea(app);
    drawSound(app.selection.sound);
    startAtLoginCheckbox(app.startAtLogin, app.status);
}

// [SECTION] Footer

void drawFooter(AppState& app)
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
    ImGui::SameLine(x0 + avail - (ImGui::CalcTextSize(ui_texts::kQuit).x + 2.0f * ImGui::GetStyle().FramePadding.x));
    app.quitClicked = ImGui::SmallButton(ui_texts::kQuit);
    probeLastItem(ui_texts::kQuit);
}
}  // namespace

// [SECTION] Shared pieces

float px(float size) { return size * uiScale; }

void gap(float height) { ImGui::Dummy(ImVec2(0.0f, px(height))); }

void tooltip(const char* text)
{
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void wrappedText(const std::string& text, uint32_t colour)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void postNow(StatusLine& status, std::string text, bool isError)
{
    postStatus(status, std::move(text), isError, glfwGetTime());
}

float largeButtonHeight() { return ImGui::GetFrameHeight() + px(6); }

void drawStatusLine(const StatusLine& status)
{
    if (status.text.empty()) return;
    gap(2);
    wrappedText(status.text, status.isError ? kErrorColour : kSuccessColour);
}

void startAtLoginCheckbox(bool& startAtLogin, StatusLine& status)
{
    if (ImGui::Checkbox(text(texts::kStartAtLogin), &startAtLogin)) {
        if (setStartAtLogin(startAtLogin)) {
            postNow(status, text(startAtLogin ? texts::kStartAtLoginOn : texts::kStartAtLoginOff), false);
        } else {
            startAtLogin = !startAtLogin;
            postNow(status, text(texts::kStartAtLoginFailed), true);
        }
    }
    probeLastItem(text(texts::kStartAtLogin));
    tooltip(text(texts::kStartAtLoginTooltip));
}

// [SECTION] The frame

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
    const float most = std::max(available.y - pinnedHeight, kLeastViewRows * ImGui::GetFrameHeight());
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() - padding);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, most));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, 0.0f));
    const bool shown = ImGui::BeginChild("view", ImVec2(available.x + 2.0f * padding, 0.0f),
                                         ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysUseWindowPadding,
                                         ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    return shown;
}

void notePinnedHeight(AppState& app, float height)
{
    if (height == app.pinnedHeight) return;
    app.pinnedHeight = height;
    app.frameWanted = true;
}

}  // namespace

void drawMainWindow(AppState& app)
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
    const bool mixing = app.engine->isMixing();
    drawHeader(mixing);
    if (beginView(app.pinnedHeight)) {
        if (mixing)
            drawMixingView(app);
        else
            drawSettingsView(app);
    }
    ImGui::EndChild();
    const float pinnedTop = ImGui::GetCursorPosY();
    if (mixing)
        drawStopRow(app);
    else
        drawStart(app);
    drawStatusLine(app.status);
    drawFooter(app);
    notePinnedHeight(app, ImGui::GetCursorPosY() - pinnedTop);
    drawAboutWindow();
    ImGui::End();
}
