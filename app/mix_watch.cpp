// [SECTION] The running mix   [SECTION] Looking   [SECTION] The loss   [SECTION] Starting again
// [SECTION] The user's acts   [SECTION] The tray
#include "mix_watch.h"

#include "app_state.h"
#include "app_texts.h"
#include "engine_texts.h"
#include "platform_texts.h"
#include "start_from_selection.h"
#include "view_logic.h"
#include "virtual_cable.h"

#include <algorithm>

namespace {

// As the automatic start's attempts: the spacing of the refreshes where nothing announces a device,
// and of the starts that no return of a device called for: after one failed, or after a loss that
// left every device listed (a device that is listed but doesn't deliver would otherwise be started
// again and lost again without pause).
constexpr double kLookSpacingSeconds = 2.0;
// Looks with the server answering again and no "CABLE" output before the program makes one: a
// cable that the user's own configuration makes comes back by itself a moment after the server.
constexpr int kLooksBeforeMakingCable = 2;

bool isValidIndex(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

std::string joined(const std::vector<std::string>& names)
{
    std::string line;
    for (const std::string& name : names) line += (line.empty() ? "" : ", ") + name;
    return line;
}

std::string waitingLine(const std::vector<std::string>& missing)
{
    if (missing.empty()) return texts::kStartingAgainSoon;
    return texts::kWaitingForBefore + joined(missing) + texts::kWaitingForAfter;
}

std::string lossLine(const std::string& waiting) { return std::string(text(texts::kDeviceStopped)) + " " + waiting; }

}  // namespace

// [SECTION] The running mix

namespace {

// Every row of a running mix has its mic; a row whose mic went in the moment since the start keeps
// its id and is named as its meter is.
WatchedMix watchedFromSelection(const MixSelection& selection, const std::vector<DeviceInfo>& captures,
                                const std::vector<DeviceInfo>& outputs)
{
    WatchedMix mix;
    mix.settings = settingsFromSelection(selection, captures, outputs);
    for (size_t j = 0; j < selection.rows.size(); ++j) mix.micNames.push_back(meterLabel(j, selection.rows, captures));
    mix.outputName = isValidIndex(selection.outputIndex, outputs.size())
                         ? outputs[static_cast<size_t>(selection.outputIndex)].name
                         : text(texts::kCableSummaryFallback);
    return mix;
}

}  // namespace

void noteRunningMix(AppState& app)
{
    MixWatch& watch = app.mixWatch;
    const bool mixing = app.view.engine->isMixing();
    if (mixing == watch.runningNoted) return;
    watch.runningNoted = mixing;
    if (!mixing) return;
    const AudioEngine& engine = *app.view.engine;
    watch.running = watchedFromSelection(app.view.selection, engine.captureDevices(), engine.outputDevices());
}

// [SECTION] Looking

namespace {

// What the lost mix waits for, by name: everything while the lists can't be taken.
std::vector<std::string> missingDevices(const MixWatch& watch, const AudioEngine& engine)
{
    const WatchedMix& lost = watch.lost;
    std::vector<std::string> missing;
    for (size_t j = 0; j < lost.settings.inputs.size(); ++j) {
        if (!watch.listsAnswered || findDeviceById(engine.captureDevices(), lost.settings.inputs[j].deviceId) == -1)
            missing.push_back(lost.micNames[j]);
    }
    if (!watch.listsAnswered || findDeviceById(engine.outputDevices(), lost.settings.outputId) == -1)
        missing.push_back(lost.outputName);
    return missing;
}

bool sameDevices(const std::vector<DeviceInfo>& a, const std::vector<DeviceInfo>& b)
{
    const auto same = [](const DeviceInfo& x, const DeviceInfo& y) { return x.id == y.id && x.name == y.name; };
    return std::ranges::equal(a, b, same);
}

// A refresh that found the lists as they were leaves the window undrawn: a wait of hours refreshes
// every 2 s.
bool refreshForTheWait(AppState& app)
{
    AudioEngine& engine = *app.view.engine;
    const std::vector<DeviceInfo> captures = engine.captureDevices();
    const std::vector<DeviceInfo> outputs = engine.outputDevices();
    bool namesChanged = false;
    const bool listed = refreshKeepingPicks(app.view.selection, engine, namesChanged);
    if (!sameDevices(captures, engine.captureDevices()) || !sameDevices(outputs, engine.outputDevices()))
        app.view.deviceNamesChanged = true;
    return listed;
}

// The cable the program made is gone once the server restarted. Only after a loss of the whole
// server, and once: a cable removed on its own was the user's doing.
void makeCableAfterServerLoss(AppState& app)
{
    MixWatch& watch = app.mixWatch;
    const bool cableMissing = watch.listsAnswered && app.view.engine->outputDevices().empty();
    if (!watch.serverLost || !cableMissing || watch.cableMakingTried) {
        watch.looksWithoutCable = 0;
        return;
    }
    if (++watch.looksWithoutCable < kLooksBeforeMakingCable) return;
    watch.cableMakingTried = true;
    if (makeVirtualCable()) watch.listsAnswered = refreshForTheWait(app);
}

// What the lists say now. The server itself was lost when they couldn't be taken, or when the
// engine had to reach it anew: its old connection died with it. Only the looks on the clock count
// towards making the cable: a registry announces a restarted server's devices in quick succession.
std::vector<std::string> lookAtLists(AppState& app, bool onTheClock)
{
    MixWatch& watch = app.mixWatch;
    const AudioEngine& engine = *app.view.engine;
    if (!watch.listsAnswered || engine.serverConnectionCount() != watch.connectionsAtLoss) watch.serverLost = true;
    if (onTheClock) makeCableAfterServerLoss(app);
    watch.lookedAtRefresh = engine.refreshCount();
    return missingDevices(watch, engine);
}

// PipeWire's registry announces what comes as long as its daemon is there; a server that went, and
// a cable that may never come back by itself, are looked for on the clock.
bool needsTimedRefresh(const MixWatch& watch, const AudioEngine& engine)
{
    if (engine.backend != AudioBackendKind::pipewire || !watch.listsAnswered) return true;
    return watch.serverLost && !watch.cableMakingTried && engine.outputDevices().empty();
}

void postWaiting(AppState& app, double now)
{
    MixWatch& watch = app.mixWatch;
    app.view.awaitedDevicesLine = waitingLine(watch.missing);
    watch.trayTooltip = watch.missing.empty() ? std::string(texts::kTrayTooltipStartingAgain)
                                              : texts::kTrayTooltipWaitingBefore + joined(watch.missing);
    postStatus(app.view.status, lossLine(app.view.awaitedDevicesLine), true, now);
}

void look(AppState& app, double now, bool onTheClock)
{
    MixWatch& watch = app.mixWatch;
    std::vector<std::string> missing = lookAtLists(app, onTheClock);
    watch.sawMissing = watch.sawMissing || !missing.empty();
    if (missing == watch.missing) return;
    watch.missing = std::move(missing);
    postWaiting(app, now);
}

// The line that named what was missing goes with the wait; a line the user's act posted stays.
void endWait(AppState& app, double now)
{
    const bool waitingPosted = app.view.status.text == lossLine(app.view.awaitedDevicesLine);
    app.mixWatch.waiting = false;
    app.view.awaitingDevices = false;
    app.view.awaitedDevicesLine.clear();
    if (waitingPosted) postStatus(app.view.status, text(texts::kDeviceStopped), true, now);
}

}  // namespace

// [SECTION] The loss

void stopLostMix(AppState& app, double now)
{
    AudioEngine& engine = *app.view.engine;
    MixWatch& watch = app.mixWatch;
    // The boosts can't change while mixing, but Auto-Align's delays can: the rows have them. The
    // devices are the ones noted at the start, as a refresh since may have let some go.
    watch.lost = watchedFromSelection(app.view.selection, engine.captureDevices(), engine.outputDevices());
    if (watch.runningNoted && watch.running.settings.inputs.size() == watch.lost.settings.inputs.size()) {
        for (size_t j = 0; j < watch.lost.settings.inputs.size(); ++j) {
            watch.lost.settings.inputs[j].deviceId = watch.running.settings.inputs[j].deviceId;
            watch.lost.micNames[j] = watch.running.micNames[j];
        }
        watch.lost.settings.outputId = watch.running.settings.outputId;
        watch.lost.outputName = watch.running.outputName;
    }
    engine.stopMixing();

    watch.waiting = true;
    app.view.awaitingDevices = true;
    watch.connectionsAtLoss = engine.serverConnectionCount();
    watch.serverLost = false;
    watch.looksWithoutCable = 0;
    watch.cableMakingTried = false;
    watch.nextAttemptTime = now + kLookSpacingSeconds;
    watch.nextRefreshTime = now + kLookSpacingSeconds;
    // One look now, so that the line names what is missing.
    watch.listsAnswered = refreshForTheWait(app);
    watch.missing = lookAtLists(app, false);
    watch.sawMissing = !watch.missing.empty();
    postWaiting(app, now);
}

// [SECTION] Starting again

namespace {

// The same mix as was lost, and not saved by this start. Its rows become the selection, so the
// meters carry their names.
void startAgain(AppState& app, double now)
{
    MixWatch& watch = app.mixWatch;
    AudioEngine& engine = *app.view.engine;
    MixSelection selection =
        selectionFromSettings(watch.lost.settings, engine.captureDevices(), engine.outputDevices());
    const std::string problem =
        validateSelection(selection, engine.captureDevices().size(), engine.outputDevices().size());
    if (problem.empty() && startFromSelection(selection, engine)) {
        app.view.selection = std::move(selection);
        app.view.deviceNamesChanged = true;
        endWait(app, now);
        postStatus(app.view.status, texts::kMixStartedAgain, false, now);
        return;
    }
    const std::string reason = problem.empty() ? engineFaultText(engine.lastFault()) : problem;
    postStatus(app.view.status, texts::kAutoStartFailedPrefix + reason, true, now);
    watch.sawMissing = false;
    watch.nextAttemptTime = now + kLookSpacingSeconds;
}

}  // namespace

void mixWatchStep(AppState& app, double now)
{
    MixWatch& watch = app.mixWatch;
    if (!watch.waiting) return;
    AudioEngine& engine = *app.view.engine;
    // The user's Start or Stop has the last word.
    if (engine.isMixing() || !app.view.awaitingDevices) {
        endWait(app, now);
        return;
    }
    const bool onTheClock = now >= watch.nextRefreshTime && needsTimedRefresh(watch, engine);
    if (onTheClock) {
        watch.listsAnswered = refreshForTheWait(app);
        watch.nextRefreshTime = now + kLookSpacingSeconds;
    }
    // Every refresh is looked at, the loop's on the registry's word included.
    if (onTheClock || engine.refreshCount() != watch.lookedAtRefresh) look(app, now, onTheClock);
    if (watch.missing.empty() && (watch.sawMissing || now >= watch.nextAttemptTime)) startAgain(app, now);
}

// [SECTION] The user's acts

namespace {

std::vector<InputSetting> rowChoices(const MixSelection& selection, const std::vector<DeviceInfo>& captures)
{
    std::vector<InputSetting> rows;
    for (const InputRow& row : selection.rows) {
        const bool picked = isValidIndex(row.deviceIndex, captures.size());
        rows.push_back({picked ? captures[static_cast<size_t>(row.deviceIndex)].id : row.unpluggedId, row.options});
    }
    return rows;
}

std::string outputChoice(const MixSelection& selection, const std::vector<DeviceInfo>& outputs)
{
    if (!isValidIndex(selection.outputIndex, outputs.size())) return {};
    return outputs[static_cast<size_t>(selection.outputIndex)].id;
}

}  // namespace

ChoicesBeforeFrame choicesBeforeFrame(const AppState& app)
{
    ChoicesBeforeFrame before;
    if (!app.mixWatch.waiting) return before;
    const AudioEngine& engine = *app.view.engine;
    before.taken = true;
    before.rows = rowChoices(app.view.selection, engine.captureDevices());
    before.outputId = outputChoice(app.view.selection, engine.outputDevices());
    before.sound = app.view.selection.sound;
    before.refreshes = engine.refreshCount();
    return before;
}

// A Refresh in the frame finds every row's mic again by its id, but an output that went may be
// replaced by another: the output counts only where the frame refreshed nothing.
void endWaitOnUserChange(AppState& app, const ChoicesBeforeFrame& before, double now)
{
    if (!before.taken || !app.mixWatch.waiting) return;
    const AudioEngine& engine = *app.view.engine;
    const std::string outputId = outputChoice(app.view.selection, engine.outputDevices());
    const bool outputChanged = engine.refreshCount() == before.refreshes && !before.outputId.empty() &&
                               !outputId.empty() && outputId != before.outputId;
    if (outputChanged || app.view.selection.sound != before.sound ||
        rowChoices(app.view.selection, engine.captureDevices()) != before.rows)
        endWait(app, now);
}

// [SECTION] The tray

const char* trayTooltipText(const AppState& app)
{
    if (app.view.engine->isMixing()) return texts::kTrayTooltipMixing;
    if (app.mixWatch.waiting) return app.mixWatch.trayTooltip.c_str();
    return texts::kTrayTooltipStopped;
}
