// The one object through which the program reaches audio: the back end, the device catalogue and
// the live mix. Two back ends sit side by side behind it (audio_backend.h chooses one when the
// engine opens): PipeWire's graph, where the mix is one node of the graph (pipewire_backend.cpp),
// and miniaudio's devices, one per mic and the output (miniaudio_backend.cpp). Every operation runs
// on the main thread, so none takes a lock; the audio threads reach the engine only through the
// LiveMix fields of the signal path and the device records of LiveDevices.
#pragma once

#include "audio_backend.h"
#include "auto_align_outcome.h"
#include "engine_fault.h"
#include "live_devices.h"
#include "live_mix.h"
#include "mix_request.h"
#include "pipewire_graph.h"
#include "session_recorder.h"

#include <miniaudio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// One listed device.
struct DeviceInfo {
    std::string name;  // UTF-8, as the audio backend reports it
    std::string id;    // the backend's 256-byte device id as 512 lowercase hex digits
};

struct DeviceCatalogue {
    // miniaudio's records of the mics offered, in enumeration order, and of the "CABLE" outputs.
    std::vector<ma_device_info> rawCaptureDevices;
    std::vector<ma_device_info> rawOutputDevices;
    // PipeWire's: each offered node's node.name, in the registry's order.
    std::vector<std::string> captureNodes;
    std::vector<std::string> outputNodes;
    std::vector<DeviceInfo> captureDevices;  // entry i describes the back end's capture record i
    std::vector<DeviceInfo> outputDevices;   // entry i describes the back end's output record i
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
    float targetMs = 0.0f;   // what the buffer is held to now, beside the alignment delay
};

// The output's buffer in the sound server and how often it ran dry (where the server tells). On a
// graph the output has no buffer of its own: it is played in the cycle it is made, after the lead
// (graph_cycle.h), and runs dry only in a stall.
struct OutputDiagnostics {
    float bufferMs = 0.0f;
    uint64_t underruns = 0;
};

// Which back end the mix runs on, and on a graph its cycles and its data thread's scheduling.
struct AudioPathDiagnostics {
    AudioBackendKind backend = AudioBackendKind::none;
    std::string backendName;
    uint32_t cycleFrames = 0;  // the graph's quantum at the last cycle; 0 off a graph or before it
    bool realtime = false;     // the graph's data thread runs in real time
    uint32_t offRate = 0;      // the graph's sample rate while it isn't the mix's (nothing is mixed), else 0
};

struct AudioEngine {
    struct Destroyer {
        void operator()(AudioEngine* engine) const;
    };
    using Ptr = std::unique_ptr<AudioEngine, Destroyer>;

    AudioBackendKind backend = AudioBackendKind::none;  // chosen when the engine first opens audio
    PipeWireGraphPtr graph;  // the PipeWire back end's connection
    uint64_t listedGeneration = 0;  // the graph's device generation at the last refresh
    ma_context context{};  // the miniaudio back end's
    bool contextReady = false;
    // The one miniaudio opened first: a context opened again after the server restarted takes only
    // that one, never the null back end that a server still down would leave.
    ma_backend contextBackend = ma_backend_null;
    bool contextBackendKnown = false;
    uint64_t refreshes = 0;  // refreshDevices calls so far
    uint64_t connections = 0;  // times a sound server was reached: once, and again after each restart
    DeviceCatalogue catalogue;
    LiveMix mix;
    LiveDevices devices;
    EngineFault fault;  // the last operation's, none when it succeeded
    // The running mix's mics as the catalogue listed them when it started, for a recorded session.
    std::vector<DeviceInfo> mixMicDevices;
    MixRequest mixRequest;
    SessionRecorder recorder;

    // The engine with its mix bus in the idle state, after a first refreshDevices; `refreshed` is
    // that refresh's result (the reason of a failure is in lastFault()).
    static Ptr create(bool* refreshed = nullptr);

    // Opens audio if it isn't yet (the back end is chosen then), then rebuilds the device lists. A
    // server that restarted since is reached again on the same back end, while no mix runs. On
    // false the lists keep what they had and lastFault() says why.
    bool refreshDevices();
    // How many refreshes were made: what a watch for devices costs, counted rather than timed.
    uint64_t refreshCount() const { return refreshes; }
    // Goes up when a server that restarted was reached anew: the devices it had made are gone.
    uint64_t serverConnectionCount() const { return connections; }
    // Whether devices came or went since the last refresh: PipeWire's registry tells at once, the
    // other back ends never do (a refresh is how they find out).
    bool devicesChanged() const;
    // "PipeWire", or the name miniaudio gives its back end ("PulseAudio", "JACK", "Null", "WASAPI").
    std::string backendName() const;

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
    AudioPathDiagnostics pathDiagnostics() const;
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

    // Recording the session (session_recorder.h): only while mixing, into a new folder under
    // `parent` (the user's music folder when empty). Stopping the mix stops it; so does a disk that
    // fails it, which recordingStatus() then tells.
    RecordingStartFault startRecording(const std::filesystem::path& parent = {});
    void stopRecording() { recorder.stop(); }
    RecordingStatus recordingStatus() { return recorder.status(); }
    // startMixing with a session recorded from the mix's very first block, whose tracks render
    // again into its mix from the first sample (the demo, the tests). False, with nothing running,
    // where either fails; lastFault() tells a mix's fault, recordingStatus() a recording's.
    bool startMixingAndRecording(const MixRequest& request, const std::filesystem::path& parent = {});

private:
    AudioEngine() = default;
    void openAudio();
    // Each back end's side of refreshDevices, startMixing and teardownMix.
    bool refreshMiniaudioDevices();
    bool refreshGraphDevices();
    // A sound server that went away and came back is reached anew, while no mix runs.
    bool reopenContext();
    bool reconnectGraph();
    bool startOnDevices(const MixRequest& request);
    bool startOnGraph(const MixRequest& request);
    // Recording's side of startMixing (engine_recording.cpp).
    void noteMixMics(const MixRequest& request);
    RecordingStartFault armRecording(const std::filesystem::path& parent);
    const std::filesystem::path* recordFromStart = nullptr;
    bool openDevices(const MixRequest& request);
    bool startDevices();
    void closeDevices();
    bool areDevicesSilent() const;
    bool isGraphLost() const;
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
// A PipeWire node's id: its node.name where the PulseAudio back end keeps a device's name, so a
// device has the same id on both.
std::string graphDeviceIdHex(const std::string& nodeName);
