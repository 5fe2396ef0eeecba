// The native PipeWire back end: the connection to the daemon, its registry's audio nodes as the
// device list, and the live mix as one filter node of the graph ("Corvane") that the program links
// itself: each mic's capture ports into an input of its own, its output into the cable's playback
// ports. Each graph cycle runs runGraphCycle (dsp/graph_cycle.h) on the graph's data thread.
// Every function runs on the main thread; the registry's events and the node's cycles run on
// PipeWire's threads and reach the main thread only through what these functions return.
// Linux only: the Windows build's file says no daemon answers.
#pragma once

#include "engine_fault.h"
#include "live_mix.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One audio node of the graph, as the device list offers it.
struct GraphDevice {
    std::string name;      // node.description (node.nick, then node.name, where it has none)
    std::string nodeName;  // node.name: what PipeWire's pulse service calls the device
};

// The registry's audio nodes in its order: Audio/Source and Audio/Source/Virtual as sources,
// Audio/Sink as sinks. Nothing is filtered out here (the "CABLE" rules are the catalogue's).
struct GraphDeviceList {
    std::vector<GraphDevice> sources;
    std::vector<GraphDevice> sinks;
};

// What the mix's node reports while it runs (relaxed figures, read at any time).
struct GraphMixStatus {
    bool running = false;        // the node is connected and linked
    uint32_t cycleFrames = 0;    // the last cycle's length (the graph's quantum), 0 before the first
    bool realtime = false;       // the data thread ran its first cycle with a real-time policy
    int64_t lastCycleNs = 0;     // monotonic time of the last cycle, 0 before the first
    uint64_t cycles = 0;
};

struct PipeWireGraph;  // PipeWire's objects, in pipewire_graph_linux.cpp
struct PipeWireGraphDeleter {
    void operator()(PipeWireGraph* graph) const;
};
using PipeWireGraphPtr = std::unique_ptr<PipeWireGraph, PipeWireGraphDeleter>;

// Connects to the daemon (PIPEWIRE_REMOTE / PIPEWIRE_RUNTIME_DIR / XDG_RUNTIME_DIR as libpipewire
// finds it) and waits for the registry's first round. Null when no daemon answers or it has no
// audio node, so the caller can take another back end.
PipeWireGraphPtr connectPipeWireGraph();

// Whether the daemon's graph runs at the mix's rate (48 kHz) when nothing asks for another. Where it
// doesn't, a node of the graph would hear and play samples of that rate, so the caller takes a back
// end whose streams the server resamples.
bool graphRunsAtMixRate(const PipeWireGraph& graph);

// A copy of the registry's audio nodes as the daemon has them now (after a round trip). False when the
// connection is lost or the daemon doesn't answer.
bool listGraphDevices(PipeWireGraph& graph, GraphDeviceList& list);

// Bumped each time an audio node comes or goes (any thread may read it): the list is worth taking
// again.
uint64_t graphDeviceGeneration(const PipeWireGraph& graph);

// Makes the mix's node with one input port per mic and one output, connects it (real-time
// processing, asking for a quantum of 10 ms or less, its path's latency declared) and links each
// mic's capture ports (by node.name) into its input and the output into every playback port of the
// cable's node. A mic of several channels is heard as their average: its channel's boost gain is
// divided by its port count before the node connects. `mix` was made by prepareLiveMix and
// prepareGraphCycle and stays where it is until stopGraphMix returns. On false nothing runs and
// `fault` says why (micOpenFailed with micIndex, cableOpenFailed, micStartFailed, cableStartFailed).
bool startGraphMix(PipeWireGraph& graph, LiveMix& mix, const std::vector<std::string>& micNodeNames,
                   const std::string& cableNodeName, EngineFault& fault);

// Disconnects and destroys the node and its links; once it returns, no cycle touches `mix`.
void stopGraphMix(PipeWireGraph& graph);

// Since startGraphMix: a linked node left the registry, a link failed, or the connection was lost.
bool graphMixLost(const PipeWireGraph& graph);

GraphMixStatus graphMixStatus(const PipeWireGraph& graph);
