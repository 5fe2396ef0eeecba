// Reaching the test bed's sound server from a test or a probe (see scripts/testbed.sh). WAV files and
// temporary folders are in wav_files.h and test_files.h.
#pragma once

#include "test_files.h"

#include <chrono>
#include <string>
#include <vector>

namespace testbed {

// Runs a shell command with the test bed's PULSE_SERVER; returns its standard output.
std::string run(const std::string& command, int* exitCode = nullptr);

// Loads a module with pactl; returns its index, or -1.
int loadModule(const std::string& nameAndArguments);
void unloadModule(int index);

// A mic named `source` that hears `channel` ("mono", "front-left", "aux0", ...) of the sink `sink`
// (scripts/testbed.sh mic): a remapped source on PulseAudio, a virtual source linked inside the
// graph on PipeWire. Returns the module's index, or -1.
int loadMic(const std::string& source, const std::string& sink, const std::string& channel,
            const std::string& description);

// `count` mics for a figure of a mix that large: the bed's three, then Probe-Mic-4... hearing its
// feeds in turn (their modules appended to `modules`, to unload). Their names, in order; a caller
// refreshes its device list when there are more than three.
std::vector<std::string> micsHearingTheFeeds(int count, std::vector<int>& modules);

// Whether the tests run against a test bed at all.
bool available();

// The test bed's sound server, "pulseaudio" or "pipewire" (CORVANE_TESTBED); empty without one.
std::string serverKind();

// The shell command that prints how many mixes play into a sink: miniaudio's output is a stream of
// the server's, PipeWire's mix a node whose output the program linked into the cable.
inline constexpr char kMixOutputsCommand[] =
    "{ pactl list short sink-inputs; pw-link -l 2>/dev/null | grep -F '|<- corvane:out'; } | wc -l";

// The cable made as the program makes it (its sink and the source remapped from its monitor), and
// the command that prints how many such cables the server has.
inline constexpr char kLoadCableCommand[] =
    R"(pactl load-module module-null-sink sink_name=corvane_cable channels=1 rate=48000 format=float32le )"
    R"("sink_properties=\"device.description='CABLE Input'\"" >/dev/null && )"
    R"(pactl load-module module-remap-source master=corvane_cable.monitor source_name=corvane_cable_output channels=1 )"
    R"("source_properties=\"device.description='CABLE Output'\"" >/dev/null)";
inline constexpr char kCablesMadeCommand[] = "pactl list short modules | grep -c 'sink_name=corvane_cable '";

}  // namespace testbed

namespace testbed {

// A child process (paplay, parec) that lives as long as this object.
class Process {
public:
    Process() = default;
    explicit Process(const std::string& shellCommand);
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Waits for the child to end on its own; returns its exit code.
    int wait();
    void stop();

private:
    int pid = -1;
};

// Keeps a low-latency reader on a sink's monitor: a fresh null sink renders in 2 s blocks until
// one connects. Returns once the sink's latency is under 50 ms.
Process keepSinkAwake(const std::string& sinkName);

// A second private server with the test bed's devices, for tests that kill or restart a server
// while the shared one stays up for everyone else. While it lives, PULSE_SERVER points at it.
class OwnServer {
public:
    OwnServer();
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    bool running() const { return started; }
    void kill();
    // Stops it and starts a new one with the same devices and socket.
    bool restart();

private:
    test_support::TempFolder folder;
    std::string dir = folder.string();
    std::string savedServer;
    bool started = false;
};

// The index of the device with this name in a list, or -1.
template <typename List>
int indexOf(const List& devices, const std::string& name)
{
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// `sentence` spoken by espeak-ng, written to `wav` as 48 kHz mono float; its samples.
std::vector<float> writeSpeech(const std::string& wav, const std::string& sentence);

// The command to run a test's own player or recorder in real time where this user may, as
// scripts/testbed.sh runs its readers: on a busy machine an ordinary one comes late, and its
// stream loses or pads data that the test would blame on the program.
std::string inRealTime(const std::string& command);

// Stops every process of the test bed's sound server at once (SIGSTOP), waits `length` and lets
// them go on (SIGCONT), as a busy or power-managed machine holds a server up. Returns how long
// they really stood; zero when there was no server to stop.
std::chrono::microseconds stallServer(std::chrono::milliseconds length);

}  // namespace testbed
