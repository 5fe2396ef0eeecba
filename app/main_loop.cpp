// [SECTION] Start-up   [SECTION] One loop turn   [SECTION] Automatic start   [SECTION] Shutdown
#include "main_loop.h"

#include "app_state.h"
#include "app_texts.h"
#include "app_window.h"
#include "auto_align_result.h"
#include "config_folder.h"
#include "engine_texts.h"
#include "frame_pacing.h"
#include "main_window.h"
#include "mix_watch.h"
#include "settings_file.h"
#include "start_at_login.h"
#include "start_from_selection.h"
#include "tray.h"
#include "view_logic.h"
#include "virtual_cable.h"
#include "window_system.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kAutoStartAttempts = 15;
constexpr double kAutoStartSpacingSeconds = 2.0;
// The longest wait for events, shown or hidden: what no event announces (a lost device, a finished
// Auto-Align, a status line's expiry, the next automatic start) is handled within it.
constexpr double kIdleWaitSeconds = 0.05;

}  // namespace

// [SECTION] Start-up

bool bringUpApp(AppState& app)
{
    // A logout's SIGTERM may come as soon as the window shows; it must still save the settings.
    catchQuitSignals();
    app.window = createAppWindow(app.autostart);
    if (app.window == nullptr) return false;
    if (const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor())) app.refreshHz = mode->refreshRate;
    // A failure to open the audio system is kept in the engine's last error and shown by the UI.
    ViewState& view = app.view;
    view.engine = AudioEngine::create();
    view.settingsPath = defaultSettingsPath();
    app.settings = loadSettings(view.settingsPath);
    view.selection = selectionFromSettings(app.settings, view.engine->captureDevices(), view.engine->outputDevices());
    view.deviceNamesChanged = true;
    view.status = StatusLine{};
    // A moved program still starts at login.
    updateStartAtLoginPath();
    view.startAtLogin = readStartAtLogin();
    app.autoStartTriesLeft = app.autostart ? kAutoStartAttempts : 0;
    app.nextAutoStartTime = 0.0;
    addTray(app);
    startLoopWakeups(app.wakeups, app.instance);
    return true;
}

// [SECTION] Automatic start

namespace {

// A cable made by hand is gone after the sound server restarted at login; without making it here
// every start at login would fail.
void makeCableIfMissing(AppState& app)
{
    if (app.cableMakingTried || !app.view.engine->outputDevices().empty()) return;
    app.cableMakingTried = true;
    if (makeVirtualCable()) app.view.engine->refreshDevices();
}

// Returns the tries left for the next turn: 0 once the automatic start is over.
int autoStartStep(AppState& app, double now)
{
    if (app.autoStartTriesLeft <= 0 || app.view.engine->isMixing()) return 0;
    if (now < app.nextAutoStartTime) return app.autoStartTriesLeft;

    AudioEngine& engine = *app.view.engine;
    engine.refreshDevices();
    makeCableIfMissing(app);
    app.view.selection = selectionFromSettings(app.settings, engine.captureDevices(), engine.outputDevices());
    app.view.deviceNamesChanged = true;
    const std::string problem =
        validateSelection(app.view.selection, engine.captureDevices().size(), engine.outputDevices().size());
    if (problem.empty() && startFromSelection(app.view.selection, engine)) {
        postStatus(app.view.status, texts::kAutoStartSucceeded, false, now);
        return 0;
    }
    if (--app.autoStartTriesLeft > 0) {
        app.nextAutoStartTime = now + kAutoStartSpacingSeconds;
        return app.autoStartTriesLeft;
    }
    const std::string reason = engineFaultText(engine.lastFault());
    postStatus(app.view.status, reason.empty() ? texts::kAutoStartMicsMissing : texts::kAutoStartFailedPrefix + reason,
               true, now);
    glfwShowWindow(app.window);
    return 0;
}

}  // namespace

// [SECTION] One loop turn

namespace {

ShownState shownState(const AppState& app, bool visible)
{
    const ViewState& view = app.view;
    return {visible, view.engine->isMixing(), !view.status.text.empty(), view.status.setTime, view.deviceNamesChanged};
}

}  // namespace

bool runLoopTurn(AppState& app)
{
    if (glfwWindowShouldClose(app.window)) return false;
    // A signal ends the program the way the close button does: settings saved, mix stopped.
    if (app.view.quitClicked || takeTrayQuitRequest(app) || takeQuitWakeup(app.wakeups)) {
        glfwSetWindowShouldClose(app.window, GLFW_TRUE);
        return false;
    }
    glfwPollEvents();
    const double now = glfwGetTime();
    if (takeShowWakeup(app.wakeups)) bringWindowBack(app.window);

    AudioEngine& engine = *app.view.engine;
    noteRunningMix(app);
    // The mix starts again by itself once its devices are back (mix_watch.h).
    if (engine.isMixing() && engine.isDeviceLost()) {
        stopLostMix(app, now);
        glfwShowWindow(app.window);
    }
    // PipeWire's registry says when devices come or go; the lists follow, keeping the picks.
    if (engine.devicesChanged()) refreshKeepingPicks(app.view.selection, engine, app.view.deviceNamesChanged);
    expireStatus(app.view.status, now);
    handleAutoAlignResult(app.view);
    const int triesForNextTurn = autoStartStep(app, now);
    mixWatchStep(app, now);
    // After the starts of this turn, so the tooltip never names a wait that just ended.
    updateTray(app);
    // Minimised while the icon is in the tray: the window goes there, off the taskbar.
    if (app.trayAdded && glfwGetWindowAttrib(app.window, GLFW_ICONIFIED)) withdrawWindow(app.window);

    const bool visible = glfwGetWindowAttrib(app.window, GLFW_VISIBLE) != 0;
    noteTurn(app.pacer, shownState(app, visible), takeWindowEvents(app.window) || app.view.frameWanted, now);
    app.view.frameWanted = false;
    if (visible && secondsToNextFrame(app.pacer, now, app.refreshHz, kIdleWaitSeconds) == 0.0) {
        app.pacer.lastFrameBegan = now;
        beginFrame(app);
        const ChoicesBeforeFrame choices = choicesBeforeFrame(app);
        drawMainWindow(app.view);
        endWaitOnUserChange(app, choices, now);
        endFrame(app.window);
    }
    if (!visible) app.view.quitClicked = false;
    const double rest = secondsToNextFrame(app.pacer, glfwGetTime(), app.refreshHz, kIdleWaitSeconds);
    if (rest > 0.0) waitForEvents(app, rest);
    app.autoStartTriesLeft = triesForNextTurn;
    return true;
}

void runMainLoop(AppState& app)
{
    while (runLoopTurn(app)) {
    }
}

// [SECTION] Shutdown

namespace {

// Diagnostics' own lines, where they outlive the window: a logout, or a demo that asks how the mix
// went, reads the lost and dropped frames here.
void writeLastDiagnostics(const AudioEngine& engine)
{
    if (!engine.isMixing()) return;
    const std::vector<MicDiagnostics> mics = engine.micDiagnostics();
    std::fprintf(stderr, "%s\n", texts::kEndedWhileMixing);
    std::fprintf(stderr, "%s\n", audioPathLine(engine.pathDiagnostics()).c_str());
    for (size_t j = 0; j < mics.size(); ++j) std::fprintf(stderr, "%s\n", micDiagnosticsLine(j, mics[j]).c_str());
    std::fprintf(stderr, "%s\n", mixDiagnosticsLine(engine.mixMeters()).c_str());
    std::fprintf(stderr, "%s\n", outputDiagnosticsLine(engine.outputDiagnostics()).c_str());
}

}  // namespace

void shutdownApp(AppState& app)
{
    glfwHideWindow(app.window);
    removeTray(app);
    // The choices are written before anything is torn down.
    ViewState& view = app.view;
    saveSettings(view.selection, view.engine->captureDevices(), view.engine->outputDevices(), view.settingsPath);
    writeLastDiagnostics(*view.engine);
    view.engine->stopMixing();
    stopLoopWakeups(app.wakeups);
    destroyAppWindow(app.window);
    app.window = nullptr;
    closeSingleInstance(app.instance);
    view.engine.reset();
}
