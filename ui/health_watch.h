// Whether a running mix is healthy as the Diagnostics line describes one. Main thread only.
#pragma once

#include "audio_engine.h"

#include <cstdint>
#include <vector>

// The counters as last seen and when they last moved.
struct HealthWatch {
    std::vector<uint64_t> counts;  // lost + dropped, per mic
    double lastMoveS = -1e9;
};

// Every mic's buffer (beyond its alignment delay) near its target in force, its drift within 200 ppm, and no
// frame lost or dropped in the last ten seconds. A new mix (fewer counts, or another number of
// mics) starts the watch afresh. `nowS` on any steady clock in seconds.
bool mixLooksHealthy(const std::vector<MicDiagnostics>& mics, HealthWatch& watch, double nowS);
