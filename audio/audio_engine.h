// The one object through which the program reaches audio: the audio context, the device
// catalogue and the live mix. Every operation runs on the main thread, so none takes a lock; the
// audio threads reach the engine only through the LiveMix fields of the signal path and the
// device records of LiveDevices.
#pragma once

#include "auto_align_outcome.h"
#include "engine_fault.h"
#include "live_devices.h"
#include "live_mix.h"
#include "mix_request.h"

#include <miniaudio.h>

#include <memory>
#include <string>
#include <vector>

// One listed device.
struct DeviceInfo {
    std::string name;  // UTF-8, as the audio backend reports it
    std::string id;    // the backend's 256-byte device id as 512 lowercase hex digits
};

struct DeviceCatalogue {
    std::vector<ma_device_info> rawCaptureDevices;  // the mics offered, in enumeration order
    std::vector<ma_device_info> rawOutputDevices;   // the "CABLE" playback devices
    std::vector<DeviceInfo> captureDevices;         // entry i describes rawCaptureDevices[i]
    std::vector<DeviceInfo> outputDevices;          // entry i describes rawOutputDevices[i]
};

struct MicDiagnostics {
    uint64_t lostFrames = 0;
    uint64_t droppedFrames = 0;
    float bufferMs = 0.0f;
    float driftPpm = 0.0f;
    float level = 0.0f;
    float peak = 0.0f;
    float share = 0.0f;
    float balanceDb = 0.0f;
    uint64_t underruns = 0;  // for probes and the renderer; the Diagnostics text doesn't show it
    float alignMs = 0.0f;    // the mic's alignment delay, which bufferMs holds on top of the buffer
};

// The output's buffer in the sound server and how often it ran dry (where the server tells).
struct OutputDiagnostics {
    float bufferMs = 0.0f;
    uint64_t underruns = 0;
};

struct AudioEngine {
    struct Destroyer {
        void operator()(AudioEngine* engine) const;
    };
    using Ptr = std::unique_ptr<AudioEngine, Destroyer>;

    ma_context context{};
    bool contextReady = false;
    DeviceCatalogue catalogue;
    LiveMix mix;
    LiveDevices devices;
    EngineFault fault;  // the last operation's, none when it succeeded

    // The engine with its mix bus in the idle state, after a first refreshDevices; `refreshed` is
    // that refresh's result (the reason of a failure is in lastFault()).
    static Ptr create(bool* refreshed = nullptr);

    // Opens the audio context if it isn't yet, then rebuilds the four device lists. On false the
    // lists keep what they had and lastFault() says why.
    bool refreshDevices();

    const std::vector<DeviceInfo>& captureDevices() const { return catalogue.captureDevices; }
    const std::vector<DeviceInfo>& outputDevices() const { return catalogue.outputDevices; }
    const EngineFault& lastFault() const { return fault; }

    // Live mix: validates the request, opens one capture device per mic and the output, starts
    // the mics before the output. On false nothing runs and lastFault() says why.
    bool startMixing(const MixRequest& request);
    void stopMixing();

    // Status, read every UI frame without a lock.
    bool isMixing() const { return devices.running.load(std::memory_order_relaxed); }
    // Also the watchdog: the PulseAudio back end sends no notification when a device vanishes or
    // the server dies, its callbacks just stop. A device silent for 0.5 s while mixing is lost, or
    // one that hasn't been heard 3 s after the start.
    bool isDeviceLost();
    std::vector<MicDiagnostics> micDiagnostics() const;
    OutputDiagnostics outputDiagnostics() const;
    MixMeters mixMeters() const;

    // Alignment delays, one per mic in request order.
    std::vector<float> alignmentDelaysMs() const;
    void clearAlignment();

    // Auto-Align: record 6 s of every mic while mixing, then measure and set the delays. On false
    // nothing starts and lastFault() says why.
    bool startAutoAlign();
    bool finishAutoAlign();  // true when it has just analysed a finished recording
    bool isAutoAligning() const;
    float autoAlignProgress() const;
    bool autoAlignSucceeded() const { return mix.autoAlign.outcome.succeeded(); }
    const AutoAlignOutcome& autoAlignOutcome() const { return mix.autoAlign.outcome; }

private:
    AudioEngine() = default;
    bool openDevices(const MixRequest& request);
    bool startDevices();
    void teardownMix();
};

// The calls the catalogue makes into miniaudio, replaceable by tests for the failures that can't
// be produced for real (a context that won't open, an enumeration that fails).
struct AudioBackendCalls {
    ma_result (*contextInit)(const ma_backend* backends, ma_uint32 backendCount,
                             const ma_context_config* config, ma_context* context);
    ma_result (*getDevices)(ma_context* context, ma_device_info** playbackInfos, ma_uint32* playbackCount,
                            ma_device_info** captureInfos, ma_uint32* captureCount);
};
extern AudioBackendCalls audioBackendCalls;

// The catalogue's rules, exposed for the tests.
bool isCableName(const char* deviceName);  // begins with "CABLE", case-sensitive
std::string deviceIdHex(const ma_device_id& id);
