// The settings view: the microphones with their boosts, where the mix goes (or the cable panel
// while there is no cable), the sound options and start at login; and the Start row below it.
//
// Index of this file:
// [SECTION] Microphones
// [SECTION] Output area
// [SECTION] Sound
// [SECTION] Start
#include "settings_view.h"

#include "cable_button.h"
#include "draw_helpers.h"
#include "engine_texts.h"
#include "item_probe.h"
#include "mix_selection.h"
#include "palette.h"
#include "platform_texts.h"
#include "start_at_login_checkbox.h"
#include "start_from_selection.h"
#include "status_line_view.h"
#include "ui_texts.h"
#include "view_logic.h"
#include "view_state.h"
#include "widgets.h"

#include <imgui.h>

#include <cfloat>
#include <optional>

namespace {

// [SECTION] Microphones

void drawMicCombo(ViewState& view, size_t row)
{
    // A row's deviceIndex is a position in this list, so the two only mean something together: the
    // preview and the tick below both look the pick up here.
    MixSelection& selection = view.selection;
    const std::vector<DeviceInfo>& captures = view.engine->captureDevices();
    const std::string preview = micPreview(selection.rows[row], captures);
    // Every row uses the same "##mic" ID. What keeps the rows apart is the PushID around the call
    // in drawMicrophones.
    if (ImGui::BeginCombo("##mic", preview.c_str(), ImGuiComboFlags_HeightLarge)) {
        if (captures.empty()) ImGui::TextDisabled("%s", ui_texts::kNoMicsFound);
        for (size_t k = 0; k < captures.size(); ++k) {
            const auto index = static_cast<int32_t>(k);
            // ImGui shows only what stands before "##" but takes its ID from the whole label. Two
            // devices both called "USB Mic" become "USB Mic##in0" and "USB Mic##in1" and stay
            // separate items.
            const std::string label = captures[k].name + "##in" + std::to_string(k);
            const bool selected = selection.rows[row].deviceIndex == index;
            // A mic that another row holds stays in the list but greyed out, so the user sees it
            // is there and can't pick it twice.
            const ImGuiSelectableFlags flags =
                micTakenByOtherRow(selection, row, index) ? ImGuiSelectableFlags_Disabled : ImGuiSelectableFlags_None;
            if (ImGui::Selectable(label.c_str(), selected, flags)) pickMic(selection.rows[row], index);
            probeLastItem("in" + std::to_string(k), row);
            // Opens the list at the current pick, for the keyboard and the scroll position.
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    // Stands after the if, so it runs with the list open or closed. EndCombo makes the combo
    // itself the last item again, not the last entry drawn.
    probeLastItem("mic", row);
}

// Edits the row's boost in place. A change reaches the engine at the next start, when
// startFromSelection copies the row's options.
void drawBoostCombo(InputRow& row, size_t rowIndex)
{
    // drawMicrophones reserves the same 96 when it sizes the mic combo, so the two numbers must
    // change together.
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

// Keeps the rows' picks across a new device list where it can and posts one line either way:
// success, or the engine's last fault as an error.
void refresh(ViewState& view)
{
    if (refreshKeepingPicks(view.selection, *view.engine, view.deviceNamesChanged))
        postNow(view.status, ui_texts::kDeviceListRefreshed, false);
    else
        postNow(view.status, engineFaultText(view.engine->lastFault()), true);
}

void drawMicrophones(ViewState& view)
{
    sectionHeading(ui_texts::kMicrophones);
    const ImGuiStyle& style = ImGui::GetStyle();
    // A button is as wide as its text plus the frame padding on both sides. It is worked out ahead
    // because the mic combo is drawn before the button.
    const float removeWidth = ImGui::CalcTextSize(ui_texts::kRemove).x + 2.0f * style.FramePadding.x;
    // Only noted during the loop and erased after it: erasing at once would shift the rows under
    // the index and the references still in use. One click per frame means one value is enough.
    std::optional<size_t> removed;
    for (size_t i = 0; i < view.selection.rows.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        // The combo gets what the boost combo, the button and the two gaps leave. At scale 1, with
        // 600 available and a 70 wide button, that is 600 - 96 - 70 - 20 = 414.
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - px(96) - removeWidth - 2.0f * style.ItemSpacing.x);
        drawMicCombo(view, i);
        ImGui::SameLine();
        drawBoostCombo(view.selection.rows[i], i);
        ImGui::SameLine();
        // The last row can't be removed, so removing never leaves the list empty.
        ImGui::BeginDisabled(view.selection.rows.size() < 2);
        if (ImGui::Button(ui_texts::kRemove)) removed = i;
        probeLastItem(ui_texts::kRemove, i);
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    if (removed) view.selection.rows.erase(view.selection.rows.begin() + static_cast<std::ptrdiff_t>(*removed));

    // Adding may move the vector's rows in memory, which is harmless here because the loop's
    // references are gone. The new row is drawn from the next frame on.
    if (ImGui::Button(ui_texts::kAddMic)) view.selection.rows.push_back(InputRow{});
    probeLastItem(ui_texts::kAddMic);
    ImGui::SameLine();
    if (ImGui::Button(ui_texts::kRefresh)) refresh(view);
    probeLastItem(ui_texts::kRefresh);
}

// [SECTION] Output area

void checkCableAgain(ViewState& view)
{
    // The refresh must succeed and also leave an output in the list. A failed refresh and a list
    // still empty give the same message.
    if (refreshKeepingPicks(view.selection, *view.engine, view.deviceNamesChanged) &&
        !view.engine->outputDevices().empty())
        postNow(view.status, text(texts::kCableFound), false);
    else
        postNow(view.status, text(texts::kCableStillMissing), true);
}

void drawCablePanel(ViewState& view)
{
    // Border also colours the frames of the buttons inside the panel. Both colours stay pushed
    // until after EndChild.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::kCablePanelFill);
    ImGui::PushStyleColor(ImGuiCol_Border, palette::kCablePanelBorder);
    // Zero width takes all the room there is, while the height follows the content.
    if (ImGui::BeginChild("vbcable", ImVec2(0, 0),
                          ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding |
                              ImGuiChildFlags_AutoResizeY)) {
        sectionHeading(text(texts::kCableMissing));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text(texts::kCableExplanation));
        ImGui::PopTextWrapPos();
        if (primaryButton(text(texts::kGetCable))) {
            const CableOffer offer = provideVirtualCable();
            // The order matters because there is one status line: looking again posts its own
            // result, and a problem with the offer then replaces it.
            if (offer.lookAgain) checkCableAgain(view);
            if (!offer.problem.empty()) postNow(view.status, offer.problem, true);
        }
        ImGui::SameLine();
        if (ImGui::Button(ui_texts::kCheckAgain)) checkCableAgain(view);
        probeLastItem(ui_texts::kCheckAgain);
    }
    // ImGui wants EndChild even when BeginChild returns false, unlike EndCombo, so it stays
    // outside the if.
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
}

void drawOutputCombo(ViewState& view)
{
    const std::vector<DeviceInfo>& outputs = view.engine->outputDevices();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(ui_texts::kOutput);
    ImGui::SameLine();
    // A tiny negative width stretches the combo to the right edge; zero would mean the default
    // width.
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##output", outputPreview(view.selection.outputIndex, outputs).c_str())) {
        for (size_t j = 0; j < outputs.size(); ++j) {
            const auto index = static_cast<int32_t>(j);
            const std::string label = outputs[j].name + "##out" + std::to_string(j);
            if (ImGui::Selectable(label.c_str(), view.selection.outputIndex == index))
                view.selection.outputIndex = index;
            probeLastItem("out" + std::to_string(j));
        }
        ImGui::EndCombo();
    }
    probeLastItem(ui_texts::kOutput);
}

void drawOutputArea(ViewState& view)
{
    gap(2);
    const std::vector<DeviceInfo>& outputs = view.engine->outputDevices();
    // The choice is made before anything is drawn, so a cable found by the panel's buttons shows
    // from the next frame. With a single output the line only names it and leaves outputIndex as
    // it is.
    if (outputs.empty())
        drawCablePanel(view);
    else if (outputs.size() == 1)
        wrappedText(ui_texts::kSendsTheMixTo + outputs.front().name, palette::kMuted);
    else
        drawOutputCombo(view);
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
    // Puts the combo beside the item drawn just before, so this has to be called straight after
    // the "Even out loudness" checkbox.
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
    // Unticking hides the target but keeps its value, which is back when the box is ticked again.
    if (sound.evenLoudness) drawTargetCombo(sound);
}

// [SECTION] Start

void start(ViewState& view)
{
    AudioEngine& engine = *view.engine;
    // Cleared before the attempt, so a start by hand ends the wait whether it succeeds or fails.
    view.awaitingDevices = false;
    if (startFromSelection(view.selection, engine)) {
        // Only a selection that really started is saved; after a failure the earlier settings stay
        // on disk.
        saveSettings(view.selection, engine.captureDevices(), engine.outputDevices(), view.settingsPath);
        postNow(view.status, ui_texts::kMixingStarted, false);
    } else {
        postNow(view.status, engineFaultText(engine.lastFault()), true);
    }
}

// While a lost mix waits for its devices it is as good as running to the user: Stop ends it for
// good. The status line says what it waits for, so the reason the start is disabled is left out.
void drawStopWaiting(ViewState& view)
{
    ImGui::SameLine();
    if (ImGui::Button(ui_texts::kStopMixing, ImVec2(px(170), largeButtonHeight()))) {
        // Clearing the flag is all it takes to end the wait: no mix runs here, so the engine isn't
        // called.
        view.awaitingDevices = false;
        postNow(view.status, ui_texts::kMixingStopped, false);
    }
    probeLastItem(ui_texts::kStopMixing);
}

void drawWaitDiagnostics(const ViewState& view)
{
    gap(2);
    const bool open = ImGui::CollapsingHeader(ui_texts::kDiagnostics);
    // Comes before the early return, so the header is reported while it is closed too.
    probeLastItem(ui_texts::kDiagnostics);
    if (!open) return;
    wrappedText(audioPathLine(view.engine->pathDiagnostics()), palette::kMuted);
    wrappedText(view.awaitedDevicesLine, palette::kMuted);
}

}  // namespace

void drawStartRow(ViewState& view)
{
    gap(4);
    // Worked out afresh each frame, so the button follows every change of picks or devices. An
    // empty message means the selection can start.
    const std::string message = validateSelection(view.selection, view.engine->captureDevices().size(),
                                                  view.engine->outputDevices().size());
    ImGui::BeginDisabled(!message.empty());
    if (primaryButton(ui_texts::kStartMixing, ImVec2(px(170), largeButtonHeight()))) start(view);
    ImGui::EndDisabled();
    // Read after the button: a click on Start has already cleared the flag, and "Stop mixing" is
    // gone in the same frame.
    if (view.awaitingDevices) {
        drawStopWaiting(view);
    } else if (!message.empty()) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, palette::kValidation);
        ImGui::TextUnformatted(message.c_str());
        ImGui::PopStyleColor();
    }
}

void drawSettingsView(ViewState& view)
{
    drawMicrophones(view);
    drawOutputArea(view);
    drawSound(view.selection.sound);
    startAtLoginCheckbox(view.startAtLogin, view.status);
    if (view.awaitingDevices) drawWaitDiagnostics(view);
}
