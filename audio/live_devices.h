// The live mix's devices: one capture device per mic and the output, with what the engine keeps
// of them (whether each was opened and started, and the device-loss watchdog's timing). The main
// thread opens, starts, stops and closes them (live_mix_start.cpp, live_mix_teardown.cpp); their
// callbacks (device_callbacks.cpp) reach the signal path through the pointers here, each device's
// user data being its own record. Records are made before a device opens and never move while
// it runs.
#pragma once

#include "input_channel.h"
#include "live_mix.h"

#include <miniaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct LiveDevices;

struct MicDevice {
    ma_device device{};
    bool initialised = false;  // device was opened and must be uninitialised
    bool started = false;
    InputChannel* channel = nullptr;  // the signal path's side of the mic, for the capture callback
    LiveDevices* devices = nullptr;   // for the "stopped" notification
};

struct OutputDevice {
    ma_device device{};
    bool initialised = false;
    bool started = false;
    LiveMix* mix = nullptr;          // the signal path, for the playback callback
    LiveDevices* devices = nullptr;  // for the "stopped" notification
    // Written by the playback callback, read by the device-loss watchdog.
    std::atomic<int64_t> lastCallbackNs{0};
};

struct LiveDevices {
    std::vector<std::unique_ptr<MicDevice>> mics;  // in request order, as the mix's channels
    OutputDevice output;
    // Main thread: set once every device started, cleared first when the mix stops. The devices'
    // notifications read it, so the stops the engine makes itself aren't taken for lost devices.
    std::atomic<bool> running{false};
    // Set by a "stopped" notification (a device thread) or the watchdog (main thread).
    std::atomic<bool> lost{false};
    int64_t startedNs = 0;  // when the devices had all started, for the watchdog
};
