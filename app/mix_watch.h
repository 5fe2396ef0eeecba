// A mix that stopped because a device went starts again by itself once every device of it is listed
// again: each mic by its id and the cable output. On PipeWire the registry says when devices come;
// elsewhere the lists are refreshed every 2 s, as the automatic start's attempts are. The user's own
// Start, Stop or change of the choices ends the wait, and so does quitting. Main thread only.
//
// Lifecycle, once per loop turn: noteRunningMix -> (a loss) stopLostMix -> mixWatchStep; and around
// each frame choicesBeforeFrame -> endWaitOnUserChange.
#pragma once

#include "mix_settings.h"

#include <cstdint>
#include <string>
#include <vector>

struct AppState;

// A mix by its devices' ids, with the names they were listed under (gone from the lists once the
// devices are), in row order.
struct WatchedMix {
    MixSettings settings;
    std::vector<std::string> micNames;
    std::string outputName;
};

struct MixWatch {
    WatchedMix running;         // the running mix, noted in the first turn it runs
    bool runningNoted = false;

    bool waiting = false;
    WatchedMix lost;            // the mix to start again: its mics, boosts, delays, output and options
    std::vector<std::string> missing;  // the devices not listed at the last look, by name
    bool listsAnswered = true;  // the last refresh listed the devices
    uint64_t connectionsAtLoss = 0;    // the engine's count of connections to a server, at the loss
    uint64_t lookedAtRefresh = 0;      // the engine's refresh count at the last look
    double nextRefreshTime = 0.0;      // seconds on the loop's clock
    double nextAttemptTime = 0.0;
    bool sawMissing = false;    // a device went missing since the last start: its return is worth one at once
    bool serverLost = false;    // every device went at once: the sound server itself
    int looksWithoutCable = 0;  // since the server answered again
    bool cableMakingTried = false;
    std::string trayTooltip;    // what the tray says while waiting
};

// The choices as a frame began, while waiting: what changes in the frame is the user's doing.
struct ChoicesBeforeFrame {
    bool taken = false;
    std::vector<InputSetting> rows;  // every row, an empty id where it has no mic
    std::string outputId;
    SoundOptions sound;
    uint64_t refreshes = 0;
};

// Before the device-loss check: notes what the mix is made of in the first turn it runs.
void noteRunningMix(AppState& app);
// A device of the running mix was lost: stops the mix, posts why and what it waits for, and waits.
void stopLostMix(AppState& app, double now);
// After the automatic start: looks for the devices and starts the mix again once all are there.
void mixWatchStep(AppState& app, double now);

ChoicesBeforeFrame choicesBeforeFrame(const AppState& app);
void endWaitOnUserChange(AppState& app, const ChoicesBeforeFrame& before, double now);

// What the tray's tooltip says now: mixing, stopped, or waiting for the devices it names. Valid
// until the next turn.
const char* trayTooltipText(const AppState& app);
