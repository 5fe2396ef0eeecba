// Everything main holds for the run: the window, the single instance, the loop's wake-ups and
// pacing, the tray's state, the automatic start and the wait for a lost mix's devices, around the
// views' state (ui/view_state.h). Main thread only.
#pragma once

#include "frame_pacing.h"
#include "loop_wakeups.h"
#include "mix_settings.h"
#include "mix_watch.h"
#include "single_instance.h"
#include "view_state.h"

#include <string>

struct GLFWwindow;

struct AppState {
    ViewState view;                     // the engine, the choices and the status line the views draw
    bool autostart = false;             // started with --autostart
    GLFWwindow* window = nullptr;
    MixSettings settings;               // as loaded at start-up; saving doesn't update it
    int autoStartTriesLeft = 0;
    double nextAutoStartTime = 0.0;     // seconds on the glfwGetTime clock
    bool trayAdded = false;
    std::string trayTooltip;            // what the tray's tooltip says now
    MixWatch mixWatch;                  // a mix stopped by a lost device, waiting for its devices
    SingleInstance instance;
    LoopWakeups wakeups;                // a second start's "show" and SIGTERM/SIGINT reach the loop here
    bool cableMakingTried = false;      // the automatic start makes the virtual cable at most once a run
    double refreshHz = 0.0;             // the display's, as it reports it; 0 when it reports none
    FramePacer pacer;                   // when the shown window draws
};
