// Everything main holds for the run: the window, the engine, the saved and working choices, the
// status line and the main loop's flags. Main thread only.
#pragma once

#include "audio_engine.h"
#include "frame_pacing.h"
#include "health_watch.h"
#include "loop_wakeups.h"
#include "mix_selection.h"
#include "mix_settings.h"
#include "single_instance.h"
#include "status_line.h"

#include <filesystem>

struct GLFWwindow;

struct AppState {
    bool autostart = false;             // started with --autostart
    GLFWwindow* window = nullptr;
    AudioEngine::Ptr engine;
    std::filesystem::path settingsPath;
    MixSettings settings;               // as loaded at start-up; saving doesn't update it
    MixSelection selection;
    StatusLine status;
    bool startAtLogin = false;          // the start-at-login entry is present
    bool deviceNamesChanged = true;     // the next frame loads fallback glyphs for the device names
    int autoStartTriesLeft = 0;
    double nextAutoStartTime = 0.0;     // seconds on the glfwGetTime clock
    bool quitClicked = false;
    bool trayAdded = false;
    bool trayShowsMixing = false;
    SingleInstance instance;
    LoopWakeups wakeups;                // a second start's "show" and SIGTERM/SIGINT reach the loop here
    bool cableMakingTried = false;      // the automatic start makes the virtual cable at most once a run
    double refreshHz = 0.0;             // the display's, as it reports it; 0 when it reports none
    FramePacer pacer;                   // when the shown window draws
    bool frameWanted = false;           // the last frame's layout moved: the next one settles it
    float pinnedHeight = 0.0f;          // the main window's Start/Stop row, status line and footer, as last laid out
    HealthWatch health;                 // what Diagnostics says of the running mix
};
