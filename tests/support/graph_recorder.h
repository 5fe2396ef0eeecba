// A recorder for tests and probes on a PipeWire bed: one node of the graph (a pw_filter) whose input
// ports are linked to named output ports (a sink's monitor, a source's capture) and copied every
// cycle, so all its tracks stay frame for frame on the graph's one timeline. Each cycle's position,
// length and time are kept too: a jump of the position is a stall, and the times put frames on the
// wall clock. A recording made through the pulse service can't give either: its streams are
// re-timed by amounts no client is told of. Linux only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testbed {

// An output port of the graph, as pw-link names it: {"corvane_cable", "monitor_MONO"}.
struct GraphPort {
    std::string node;  // node.name
    std::string port;  // port.name
};

struct GraphRecorderConfig {
    std::vector<GraphPort> ports;  // one track each
    // Per track, allocated before the node connects: a cycle that doesn't fit any more ends the
    // recording there (overflowed()).
    size_t capacityFrames = 0;
    // 0: as many as the graph's shortest cycles (16 frames) would make of capacityFrames.
    size_t capacityCycles = 0;
    std::string nodeName = "corvane_recorder";
};

// One graph cycle the recorder took part in.
struct GraphCycle {
    uint64_t position = 0;  // clock.position: the graph's frame at the cycle's start
    uint32_t duration = 0;  // clock.duration: the frames it carried, each track's share of it
    uint32_t driverId = 0;  // clock.id: the node that drove it
    uint64_t graphNs = 0;   // clock.nsec: when the driver started it, CLOCK_MONOTONIC
    int64_t processNs = 0;  // when the recorder ran in it, CLOCK_MONOTONIC
    size_t firstFrame = 0;  // where its frames start in the tracks
};

// Where the graph's position jumped between two cycles the recorder took: frames the graph never ran.
struct GraphJump {
    size_t atFrame = 0;      // the tracks' first frame after it
    int64_t lostFrames = 0;  // the later position less the earlier position and duration
    int64_t gapNs = 0;       // clock.nsec between the two cycles
};

std::vector<GraphJump> positionJumps(const std::vector<GraphCycle>& cycles);

// CLOCK_MONOTONIC, which GraphCycle's times are on (and std::chrono::steady_clock on Linux).
int64_t monotonicNowNs();

struct GraphRecorderState;  // PipeWire's objects and the recording, in graph_recorder.cpp

// start → framesRecorded while it runs → stop → the tracks and cycles.
class GraphRecorder {
public:
    GraphRecorder();
    ~GraphRecorder();
    GraphRecorder(const GraphRecorder&) = delete;
    GraphRecorder& operator=(const GraphRecorder&) = delete;

    // Connects to the daemon libpipewire finds (PIPEWIRE_RUNTIME_DIR on the test bed), makes the
    // node with one input per port and links each port into its input, and records from the first
    // cycle after every link settled. Empty, or what failed (then nothing is left in the graph).
    std::string start(const GraphRecorderConfig& config);
    // Takes the node and its links out of the graph and disconnects; what was recorded stays.
    void stop();

    // Frames per track recorded so far; any thread, at any time.
    size_t framesRecorded() const;

    // After stop: each port's track and the cycles, in the order they ran.
    const std::vector<float>& track(size_t port) const;
    const std::vector<GraphCycle>& cycles() const;
    bool overflowed() const;

private:
    std::unique_ptr<GraphRecorderState> state;
};

}  // namespace testbed
