// The mixing view: the summary, the level meters, Auto-Align, Diagnostics and Stop; and what a
// finished Auto-Align run changes.
#include "mixing_view.h"

#include "app_state.h"
#include "app_style.h"
#include "engine_texts.h"
#include "item_probe.h"
#include "ui_texts.h"
#include "view_logic.h"
#include "widgets.h"
#include "window_parts.h"

#include <imgui.h>

namespace {
void mutedWrapped(const std::string& text) { wrappedText(text, kMutedColour); }

void drawLevels(const AppState& app, const std::vector<MicDiagnostics>& mics, const MixMeters& mix)
{
    gap(2);
    sectionHeading(ui_texts::kLevels);
    // The widest readout only reserves room; it is never drawn.
    const MeterLayout layout =
        meterLayout(ImGui::GetContentRegionAvail().x, ImGui::CalcTextSize("-00.0 dB").x, uiScale);
    const std::vector<DeviceInfo>& captures = app.engine->captureDevices();
    for (size_t j = 0; j < mics.size(); ++j) {
        const std::string label = meterLabel(j, app.selection.rows, captures);
        drawLevelMeter(layout, label.c_str(), mics[j].level, mics[j].peak, isTalking(mics.size(), mics[j].share));
    }
    drawLevelMeter(layout, ui_texts::kMix, mix.level, mix.peak, false);
    mutedWrapped(ui_texts::kPickCableOutputHint);
}

void drawAutoAlign(AppState& app)
{
    gap(2);
    sectionHeading(ui_texts::kAutoAlign);
    AudioEngine& engine = *app.engine;
    if (engine.isAutoAligning()) {
        ImGui::ProgressBar(engine.autoAlignProgress(), ImVec2(px(220), 0.0f), "");
        ImGui::SameLine();
        ImGui::TextUnformatted(ui_texts::kKeepTalking);
        return;
    }
    if (ImGui::Button(ui_texts::kAutoAlign)) {
        if (engine.startAutoAlign())
            postNow(app.status, ui_texts::kMeasuring, false);
        else
            postNow(app.status, engineFaultText(engine.lastFault()), true);
    }
    probeLastItem(ui_texts::kAutoAlign);
    tooltip(ui_texts::kAutoAlignTip);
    ImGui::SameLine();
    if (ImGui::Button(ui_texts::kClear)) {
        engine.clearAlignment();
        for (InputRow& row : app.selection.rows) row.options.alignMs = 0.0f;
        saveSettings(app.selection, engine.captureDevices(), engine.outputDevices(), app.settingsPath);
        postNow(app.status, ui_texts::kAlignmentCleared, false);
    }
    probeLastItem(ui_texts::kClear);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", delaysLine(engine.alignmentDelaysMs()).c_str());
}

// Wrapped: a line with large counters is wider than a narrow window.
// The health line stands only while it is true.
void drawDiagnostics(AppState& app, const std::vector<MicDiagnostics>& mics, const MixMeters& mix)
{
    const bool healthy = mixLooksHealthy(mics, app.health, ImGui::GetTime());
    gap(2);
    const bool open = ImGui::CollapsingHeader(ui_texts::kDiagnostics);
    probeLastItem(ui_texts::kDiagnostics);
    if (!open) return;
    for (size_t j = 0; j < mics.size(); ++j) mutedWrapped(micDiagnosticsLine(j, mics[j]));
    mutedWrapped(mixDiagnosticsLine(mix));
    mutedWrapped(outputDiagnosticsLine(app.engine->outputDiagnostics()));
    if (healthy) mutedWrapped(ui_texts::kHealthy);
}
}  // namespace

void drawMixingView(AppState& app)
{
    const std::vector<MicDiagnostics> mics = app.engine->micDiagnostics();
    const MixMeters mix = app.engine->mixMeters();
    mutedWrapped(summaryLine(mics.size(), app.engine->outputDevices(), app.selection.outputIndex));
    drawLevels(app, mics, mix);
    if (mics.size() >= 2) drawAutoAlign(app);
    drawDiagnostics(app, mics, mix);
}

void drawStopRow(AppState& app)
{
    gap(4);
    if (ImGui::Button(ui_texts::kStopMixing, ImVec2(px(170), largeButtonHeight()))) {
        app.engine->stopMixing();
        postNow(app.status, ui_texts::kMixingStopped, false);
    }
    probeLastItem(ui_texts::kStopMixing);
    startAtLoginCheckbox(app.startAtLogin, app.status);
}

void handleAutoAlignResult(AppState& app)
{
    AudioEngine& engine = *app.engine;
    if (!engine.finishAutoAlign()) return;
    const bool succeeded = engine.autoAlignSucceeded();
    if (succeeded) {
        applyAlignmentDelays(app.selection, engine.alignmentDelaysMs());
        saveSettings(app.selection, engine.captureDevices(), engine.outputDevices(), app.settingsPath);
    }
    postNow(app.status, autoAlignText(engine.autoAlignOutcome()), !succeeded);
}
