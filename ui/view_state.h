// What the views draw from and change: the engine, the working choices, the status line, the
// start-at-login flag, and what a frame leaves for the loop. The loop (app/) holds it, fills it at
// start-up and reads it back after each frame; the views never see the loop's own state. Main
// thread only.
#pragma once

#include "audio_engine.h"
#include "health_watch.h"
#include "mix_selection.h"
#include "status_line.h"

#include <filesystem>
#include <string>

struct ViewState {
    AudioEngine::Ptr engine;            // made and ended by the loop; the views use it in between
    std::filesystem::path settingsPath; // the settings file the choices are saved to
    MixSelection selection;
    StatusLine status;
    bool startAtLogin = false;          // the start-at-login entry is present
    bool deviceNamesChanged = true;     // the next frame loads fallback glyphs for the device names
    HealthWatch health;                 // what Diagnostics says of the running mix
    // Set by the loop while a mix stopped by a lost device waits for its devices, with the line that
    // names the missing ones; the settings view's Start and Stop clear it, which ends the wait.
    bool awaitingDevices = false;
    std::string awaitedDevicesLine;
    bool recordingShown = false;        // the mixing view shows a recording running: its end is told once

    // Left by a frame: the loop reads the first two after it, the next frame the third.
    bool quitClicked = false;           // the footer's Quit: the loop ends the program
    bool frameWanted = false;           // the last frame's layout moved: the next one settles it
    float pinnedHeight = 0.0f;          // the main window's Start/Stop row, status line and footer, as last laid out
};
