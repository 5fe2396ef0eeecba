// The mixing view: the summary, the level meters, Auto-Align, Diagnostics and Stop.
#include "mixing_view.h"

#include "draw_helpers.h"
#include "engine_texts.h"
#include "folder_opener.h"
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

#include <cstdio>
#include <string>

namespace {
void mutedWrapped(const std::string& text) { wrappedText(text, palette::kMuted); }

// The mics' rows and the mix's row share one layout, so their bars line up.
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

// While a measurement runs, the progress bar replaces both buttons, so it can't be started again
// or cleared from here.
void drawAutoAlign(ViewState& view)
{
    gap(2);
    sectionHeading(ui_texts::kAutoAlign);
    AudioEngine& engine = *view.engine;
    if (engine.isAutoAligning()) {
        // The empty overlay text keeps the toolkit from writing its own percentage on the bar, as
        // it would for null.
        ImGui::ProgressBar(engine.autoAlignProgress(), ImVec2(px(220), 0.0f), "");
        ImGui::SameLine();
        ImGui::TextUnformatted(ui_texts::kKeepTalking);
        return;
    }
    if (ImGui::Button(ui_texts::kAutoAlign)) {
        // The result only says whether measuring began; on failure the reason is read from the
        // engine right away.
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
        // The save below reads the delays from the rows, not from the engine, so without this loop
        // the old delays would be written to the file again.
        for (InputRow& row : view.selection.rows) row.options.alignMs = 0.0f;
        saveSettings(view.selection, engine.captureDevices(), engine.outputDevices(), view.settingsPath);
        postNow(view.status, ui_texts::kAlignmentCleared, false);
    }
    probeLastItem(ui_texts::kClear);
    ImGui::SameLine();
    // Lowers the text to the baseline of the button labels in the same row.
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", delaysLine(engine.alignmentDelaysMs()).c_str());
}

const char* recordingStartText(RecordingStartFault fault)
{
    // Any fault but noFolder reads as a folder failure, so the caller must deal with none first.
    return fault == RecordingStartFault::noFolder ? ui_texts::kRecordingNoMusicFolder : ui_texts::kRecordingFolderFailed;
}

// What the status line says when a recording ends; null for one the user ended.
const char* recordingEndText(RecordingEnd end)
{
    switch (end) {
    case RecordingEnd::diskFull: return ui_texts::kRecordingStoppedDiskFull;
    case RecordingEnd::diskTooSlow: return ui_texts::kRecordingStoppedDiskSlow;
    case RecordingEnd::writeFailed: return ui_texts::kRecordingStoppedWriteFailed;
    // Also takes in mixStopped, on which tellRecordingEnd returns before it asks for a text.
    default: return nullptr;
    }
}

// "Recording 0:01:05 into /home/a/Music/Corvane 2027-01-04 17-40-00", or "Recorded ..." after.
std::string recordingLine(const RecordingStatus& status)
{
    // The cast drops the fraction: 3905.8 seconds become 3905, which is 1 hour, 65 % 60 = 5
    // minutes and 5 seconds, shown as 1:05:05.
    const auto seconds = static_cast<long>(status.seconds);
    char time[32];
    std::snprintf(time, sizeof time, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return std::string(status.recording ? ui_texts::kRecordingPrefix : ui_texts::kRecordedPrefix) + time +
           ui_texts::kIntoFolder + status.folder.string();
}

// The end of a recording is told once on the status line: an error where the disk ended it.
void tellRecordingEnd(ViewState& view, const RecordingStatus& status)
{
    // drawRecordButton sets the flag when a start succeeds, so without such a start nothing is
    // told.
    if (!view.recordingShown || status.recording) return;
    // Cleared before the next return too, so that a recording ended by the mix isn't taken up
    // again in later frames.
    view.recordingShown = false;
    // A recording the mix's own end stopped leaves the line to whatever stopped the mix.
    if (status.end == RecordingEnd::mixStopped) return;
    const char* problem = recordingEndText(status.end);
    postNow(view.status, problem != nullptr ? problem : ui_texts::kRecordingSaved, problem != nullptr);
}

// The elapsed time and folder while it records, and after it the folder and "Open folder".
void drawRecording(ViewState& view)
{
    const RecordingStatus status = view.engine->recordingStatus();
    // Comes before the folder check, so the end is told even when the status has no folder.
    tellRecordingEnd(view, status);
    if (status.folder.empty()) return;
    gap(2);
    mutedWrapped(recordingLine(status));
    if (status.recording) return;
    // The folder is opened only on a click, since the right side of && is skipped otherwise.
    if (ImGui::Button(ui_texts::kOpenFolder) && !openFolder(status.folder)) {
        postNow(view.status, ui_texts::kFolderDidNotOpen, true);
    }
    probeLastItem(ui_texts::kOpenFolder);
}

// Wrapped: a line with large counters is wider than a narrow window.
// The health line stands only while it is true.
void drawDiagnostics(ViewState& view, const std::vector<MicDiagnostics>& mics, const MixMeters& mix)
{
    // Called even while the section is closed: the watch compares with the previous call, so a
    // loss that went unseen until the header opened would be dated to that moment.
    const bool healthy = mixLooksHealthy(mics, view.health, ImGui::GetTime());
    gap(2);
    const bool open = ImGui::CollapsingHeader(ui_texts::kDiagnostics);
    probeLastItem(ui_texts::kDiagnostics);
    if (!open) return;
    mutedWrapped(audioPathLine(view.engine->pathDiagnostics()));
    for (size_t j = 0; j < mics.size(); ++j) mutedWrapped(micDiagnosticsLine(j, mics[j]));
    mutedWrapped(mixDiagnosticsLine(mix));
    mutedWrapped(outputDiagnosticsLine(view.engine->outputDiagnostics()));
    // The health check can pass with no mics at all, so the list is tested before front() is used.
    if (healthy && !mics.empty()) mutedWrapped(healthyLine(mics.front().targetMs));
}
}  // namespace

void drawMixingView(ViewState& view)
{
    // Read once and handed down, so the meters and the Diagnostics lines of one frame show the
    // same numbers.
    const std::vector<MicDiagnostics> mics = view.engine->micDiagnostics();
    const MixMeters mix = view.engine->mixMeters();
    mutedWrapped(summaryLine(mics.size(), view.engine->outputDevices(), view.selection.outputIndex));
    if (const uint32_t offRate = view.engine->pathDiagnostics().offRate; offRate != 0)
        wrappedText(silentAtRateLine(offRate), palette::kRed);
    drawLevels(view, mics, mix);
    // A single mic has no other to be aligned with.
    if (mics.size() >= 2) drawAutoAlign(view);
    drawDiagnostics(view, mics, mix);
    drawRecording(view);
}

static void drawRecordButton(ViewState& view)
{
    AudioEngine& engine = *view.engine;
    // The engine is asked, not view.recordingShown, so the button follows a recording that ended
    // by itself.
    if (engine.recordingStatus().recording) {
        // Nothing is posted here; tellRecordingEnd reports the end in a later frame that finds the
        // recording stopped.
        if (ImGui::Button(ui_texts::kStopRecording, ImVec2(0.0f, largeButtonHeight()))) engine.stopRecording();
        probeLastItem(ui_texts::kStopRecording);
        return;
    }
    if (ImGui::Button(ui_texts::kRecord, ImVec2(0.0f, largeButtonHeight()))) {
        const RecordingStartFault fault = engine.startRecording();
        // A failed start clears the flag as well, so no end is told for a recording that never
        // began.
        view.recordingShown = fault == RecordingStartFault::none;
        if (view.recordingShown) {
            postNow(view.status, ui_texts::kRecordingStarted, false);
        } else {
            postNow(view.status, recordingStartText(fault), true);
        }
    }
    probeLastItem(ui_texts::kRecord);
    tooltip(ui_texts::kRecordTip);
}

void drawStopRow(ViewState& view)
{
    gap(4);
    if (ImGui::Button(ui_texts::kStopMixing, ImVec2(px(170), largeButtonHeight()))) {
        view.engine->stopMixing();
        // The recording view isn't drawn once the mix has stopped, so a flag left set could make
        // the next mix report this recording's end.
        view.recordingShown = false;
        postNow(view.status, ui_texts::kMixingStopped, false);
    }
    probeLastItem(ui_texts::kStopMixing);
    ImGui::SameLine();
    drawRecordButton(view);
    startAtLoginCheckbox(view.startAtLogin, view.status);
}
