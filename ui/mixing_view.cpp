// The mixing view: the summary, the level meters, Auto-Align, Diagnostics and Stop.
#include "mixing_view.h"

#include "draw_helpers.h"
#include "engine_texts.h"
#include "item_probe.h"
#include "palette.h"
#include "start_at_login_checkbox.h"
#include "status_line_view.h"
#include "toolkit_style.h"
#include "ui_texts.h"
#include "view_logic.h"
#include "view_state.h"
#include "widgets.h"

#include <imgui.h>

namespace {
void mutedWrapped(const std::string& text) { wrappedText(text, palette::kMuted); }

void drawLevels(const ViewState& view, const std::vector<MicDiagnostics>& mics, const MixMeters& mix)
{
    gap(2);
    sectionHeading(ui_texts::kLevels);
    // The widest readout only reserves room; it is never drawn.
    const MeterLayout layout =
        meterLayout(ImGui::GetContentRegionAvail().x, ImGui::CalcTextSize("-00.0 dB").x, uiScale);
    const std::vector<DeviceInfo>& captures = view.engine->captureDevices();
    for (size_t j = 0; j < mics.size(); ++j) {
        const std::string label = meterLabel(j, view.selection.rows, captures);
        drawLevelMeter(layout, label.c_str(), mics[j].level, mics[j].peak, isTalking(mics.size(), mics[j].share));
    }
    drawLevelMeter(layout, ui_texts::kMix, mix.level, mix.peak, false);
    mutedWrapped(ui_texts::kPickCableOutputHint);
}

void drawAutoAlign(ViewState& view)
{
    gap(2);
    sectionHeading(ui_texts::kAutoAlign);
    AudioEngine& engine = *view.engine;
    if (engine.isAutoAligning()) {
        ImGui::ProgressBar(engine.autoAlignProgress(), ImVec2(px(220), 0.0f), "");
        ImGui::SameLine();
        ImGui::TextUnformatted(ui_texts::kKeepTalking);
        return;
    }
    if (ImGui::Button(ui_texts::kAutoAlign)) {
        if (engine.startAutoAlign())
            postNow(view.status, ui_texts::kMeasuring, false);
        else
            postNow(view.status, engineFaultText(engine.lastFault()), true);
    }
    probeLastItem(ui_texts::kAutoAlign);
    tooltip(ui_texts::kAutoAlignTip);
    ImGui::SameLine();
    if (ImGui::Button(ui_texts::kClear)) {
        engine.clearAlignment();
        for (InputRow& row : view.selection.rows) row.options.alignMs = 0.0f;
        saveSettings(view.selection, engine.captureDevices(), engine.outputDevices(), view.settingsPath);
        postNow(view.status, ui_texts::kAlignmentCleared, false);
    }
    probeLastItem(ui_texts::kClear);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", delaysLine(engine.alignmentDelaysMs()).c_str());
}

// Wrapped: a line with large counters is wider than a narrow window.
// The health line stands only while it is true.
void drawDiagnostics(ViewState& view, const std::vector<MicDiagnostics>& mics, const MixMeters& mix)
{
    const bool healthy = mixLooksHealthy(mics, view.health, ImGui::GetTime());
    gap(2);
    const bool open = ImGui::CollapsingHeader(ui_texts::kDiagnostics);
    probeLastItem(ui_texts::kDiagnostics);
    if (!open) return;
    mutedWrapped(audioPathLine(view.engine->pathDiagnostics()));
    for (size_t j = 0; j < mics.size(); ++j) mutedWrapped(micDiagnosticsLine(j, mics[j]));
    mutedWrapped(mixDiagnosticsLine(mix));
    mutedWrapped(outputDiagnosticsLine(view.engine->outputDiagnostics()));
    if (healthy && !mics.empty()) mutedWrapped(healthyLine(mics.front().targetMs));
}
}  // namespace

void drawMixingView(ViewState& view)
{
    const std::vector<MicDiagnostics> mics = view.engine->micDiagnostics();
    const MixMeters mix = view.engine->mixMeters();
    mutedWrapped(summaryLine(mics.size(), view.engine->outputDevices(), view.selection.outputIndex));
    drawLevels(view, mics, mix);
    if (mics.size() >= 2) drawAutoAlign(view);
    drawDiagnostics(view, mics, mix);
}

void drawStopRow(ViewState& view)
{
    gap(4);
    if (ImGui::Button(ui_texts::kStopMixing, ImVec2(px(170), largeButtonHeight()))) {
        view.engine->stopMixing();
        postNow(view.status, ui_texts::kMixingStopped, false);
    }
    probeLastItem(ui_texts::kStopMixing);
    startAtLoginCheckbox(view.startAtLogin, view.status);
}
