// The graph recorder (graph_recorder.h): a connection of its own to the daemon (a PipeWireClient,
// pipewire_client_linux.h), whose registry finds the named ports, and one pw_filter whose process()
// copies every input.
//
// [SECTION] The objects      what the node and its links hold
// [SECTION] The registry     the named ports
// [SECTION] The cycle        process() on the graph's data thread
// [SECTION] The node         the filter, its ports and its links
// [SECTION] The interface
//
// Threads: start and stop run on the caller's thread and hold the thread loop's lock for each
// libpipewire call; the registry's, the core's, the links' and the filter's events run on the loop's
// thread with that lock held. Only process() runs on the data thread: it writes the tracks, the
// cycle log and the atomics, none of which is resized between start and stop.
#include "graph_recorder.h"

#include "pipewire_client_linux.h"

#include <pipewire/filter.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

namespace testbed {

// [SECTION] The objects

namespace {

// Debian's min-quantum: no cycle is shorter, so the log can't run out before the tracks do.
constexpr size_t kShortestCycleFrames = 16;

}  // namespace

struct GraphRecorderState {
    PipeWireClient client;

    pw_filter* filter = nullptr;
    spa_hook filterListener{};
    bool filterFailed = false;
    std::vector<void*> inputPorts;
    std::vector<std::unique_ptr<PipeWireLink>> links;

    // The recording: sized in start, written by process() until stop, read after it.
    std::vector<std::vector<float>> tracks;
    std::vector<GraphCycle> cycleLog;
    std::atomic<bool> armed{false};  // every link settled: cycles from here on are recorded
    std::atomic<bool> full{false};
    std::atomic<size_t> frames{0};
    std::atomic<size_t> cycles{0};
};

// [SECTION] The registry

// The output port of that name on the first node of that name; SPA_ID_INVALID where there is none.
static uint32_t findOutput(const GraphRecorderState& state, const GraphPort& wanted)
{
    uint32_t nodeId = SPA_ID_INVALID;
    uint64_t nodeOrder = UINT64_MAX;
    for (const auto& [id, node] : state.client.nodes) {
        if (node.name == wanted.node && node.order < nodeOrder) {
            nodeId = id;
            nodeOrder = node.order;
        }
    }
    return nodeId != SPA_ID_INVALID ? findPipeWirePort(state.client, nodeId, wanted.port, true) : SPA_ID_INVALID;
}

// [SECTION] The cycle

int64_t monotonicNowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One input's share of the cycle, into `into` where the cycle is recorded: as much as the buffer
// holds, zeros for the rest or where the port has no buffer (its link went), so every track keeps
// the graph's frames.
static void copyInput(void* port, float* into, uint32_t frames)
{
    uint32_t copied = 0;
    pw_buffer* buffer = pw_filter_dequeue_buffer(port);
    if (buffer != nullptr) {
        const spa_data& data = buffer->buffer->datas[0];
        if (into != nullptr && data.data != nullptr) {
            copied = std::min<uint32_t>(frames, data.maxsize / sizeof(float));
            std::memcpy(into, data.data, copied * sizeof(float));
        }
        pw_filter_queue_buffer(port, buffer);
    }
    if (into != nullptr) std::fill(into + copied, into + frames, 0.0f);
}

// Whether the cycle that starts at `frame` fits what start allocated.
static bool hasRoom(const GraphRecorderState& state, size_t frame, size_t cycle, uint32_t duration)
{
    return !state.tracks.empty() && frame + duration <= state.tracks.front().size() && cycle < state.cycleLog.size();
}

// Every input is taken each cycle, recorded or not, as the mix takes its own.
static void onProcess(void* data, spa_io_position* position)
{
    auto& state = *static_cast<GraphRecorderState*>(data);
    const int64_t nowNs = monotonicNowNs();
    const auto duration =
        position != nullptr ? static_cast<uint32_t>(std::min<uint64_t>(position->clock.duration, UINT32_MAX)) : 0;
    // Only this thread writes the counts while armed.
    const size_t at = state.frames.load(std::memory_order_relaxed);
    const size_t cycle = state.cycles.load(std::memory_order_relaxed);
    bool record = position != nullptr && state.armed.load(std::memory_order_acquire) &&
                  !state.full.load(std::memory_order_relaxed);
    if (record && !hasRoom(state, at, cycle, duration)) {
        state.full.store(true, std::memory_order_relaxed);
        record = false;
    }
    for (size_t k = 0; k < state.inputPorts.size(); ++k)
        copyInput(state.inputPorts[k], record ? state.tracks[k].data() + at : nullptr, duration);
    if (!record) return;

    GraphCycle& entry = state.cycleLog[cycle];
    entry.position = position->clock.position;
    entry.duration = duration;
    entry.driverId = position->clock.id;
    entry.graphNs = position->clock.nsec;
    entry.processNs = nowNs;
    entry.firstFrame = at;
    state.cycles.store(cycle + 1, std::memory_order_release);
    state.frames.store(at + duration, std::memory_order_release);
}

std::vector<GraphJump> positionJumps(const std::vector<GraphCycle>& cycles)
{
    std::vector<GraphJump> jumps;
    for (size_t i = 1; i < cycles.size(); ++i) {
        const GraphCycle& before = cycles[i - 1];
        const GraphCycle& after = cycles[i];
        const auto lost = static_cast<int64_t>(after.position - (before.position + before.duration));
        if (lost != 0) {
            jumps.push_back({after.firstFrame, lost,
                             static_cast<int64_t>(after.graphNs) - static_cast<int64_t>(before.graphNs)});
        }
    }
    return jumps;
}

// [SECTION] The node

static void onFilterStateChanged(void* data, pw_filter_state /*old*/, pw_filter_state filterState,
                                 const char* /*error*/)
{
    auto& state = *static_cast<GraphRecorderState*>(data);
    if (filterState == PW_FILTER_STATE_ERROR) state.filterFailed = true;
    pw_thread_loop_signal(state.client.loop, false);
}

static const pw_filter_events kFilterEvents = pipeWireFilterEvents(onFilterStateChanged, onProcess);

static std::string inputName(size_t k) { return "in_" + std::to_string(k); }

// No media.class, so WirePlumber makes nothing of it, and no node.latency, so the graph keeps the
// quantum the mix asks for. Always processing: a track goes on (in zeros) while its port is gone.
static pw_properties* filterProperties(const std::string& nodeName)
{
    return pw_properties_new(PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, "Corvane recorder",
                             PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter", PW_KEY_MEDIA_ROLE, "DSP",
                             PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr);
}

static bool connectFilter(GraphRecorderState& state, const GraphRecorderConfig& config)
{
    state.filter = pw_filter_new(state.client.core, config.nodeName.c_str(), filterProperties(config.nodeName));
    if (state.filter == nullptr) return false;
    pw_filter_add_listener(state.filter, &state.filterListener, &kFilterEvents, &state);
    for (size_t k = 0; k < config.ports.size(); ++k) {
        void* port = pw_filter_add_port(state.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                        monoPortProperties(inputName(k)), nullptr, 0);
        if (port == nullptr) return false;
        state.inputPorts.push_back(port);
    }
    return pw_filter_connect(state.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) == 0;
}

static bool createLink(GraphRecorderState& state, uint32_t outputPort, uint32_t inputPort)
{
    state.links.push_back(std::make_unique<PipeWireLink>());
    const auto& ports = state.client.ports;
    return createPipeWireLink(state.client, *state.links.back(), ports.at(outputPort).nodeId, outputPort,
                              ports.at(inputPort).nodeId, inputPort);
}

// With the lock held: the recorder's inputs and the ports they record, in the config's order, once
// the registry has all of them; otherwise what is missing.
static std::string findPorts(GraphRecorderState& state, const GraphRecorderConfig& config,
                             std::vector<uint32_t>& inputs, std::vector<uint32_t>& outputs)
{
    const auto missing = [&]() -> std::string {
        inputs.clear();
        outputs.clear();
        // Its own node by id, known once the daemon bound it: another recorder may have its name.
        const uint32_t nodeId = pw_filter_get_node_id(state.filter);
        for (size_t k = 0; k < config.ports.size(); ++k) {
            const GraphPort& source = config.ports[k];
            outputs.push_back(findOutput(state, source));
            if (outputs.back() == SPA_ID_INVALID) return "no output port " + source.node + ":" + source.port;
            inputs.push_back(findPipeWirePort(state.client, nodeId, inputName(k), false));
            if (inputs.back() == SPA_ID_INVALID) return "the recorder's port " + inputName(k) + " never appeared";
        }
        return {};
    };
    std::string fault;
    waitForPipeWire(state.client, kPipeWireReplyTimeoutNs, [&] {
        fault = state.filterFailed ? "the recorder's node failed" : missing();
        return fault.empty() || state.filterFailed || state.client.connectionLost.load();
    });
    return fault;
}

static std::string linkPorts(GraphRecorderState& state, const GraphRecorderConfig& config)
{
    std::vector<uint32_t> inputs, outputs;
    if (std::string fault = findPorts(state, config, inputs, outputs); !fault.empty()) return fault;
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (!createLink(state, outputs[k], inputs[k])) return "couldn't link " + config.ports[k].node;
    }
    const auto settled = [](const auto& link) { return pipeWireLinkSettled(*link); };
    waitForPipeWire(state.client, kPipeWireReplyTimeoutNs, [&] { return std::ranges::all_of(state.links, settled); });
    for (size_t k = 0; k < state.links.size(); ++k) {
        if (!pipeWireLinkUp(*state.links[k]))
            return "the link from " + config.ports[k].node + ":" + config.ports[k].port + " didn't settle";
    }
    return state.filterFailed ? "the recorder's node failed" : "";
}

// [SECTION] The interface

// With the lock held. Links first, so no port of the recorder is left linked to a node that goes;
// pw_filter_destroy takes the node off the data thread before it returns.
static void destroyNode(GraphRecorderState& state)
{
    for (const auto& link : state.links) destroyPipeWireLink(*link);
    state.links.clear();
    if (state.filter != nullptr) {
        spa_hook_remove(&state.filterListener);
        pw_filter_destroy(state.filter);
        state.filter = nullptr;
    }
    state.inputPorts.clear();
}

static void disconnect(GraphRecorderState& state)
{
    if (state.client.loop != nullptr) {
        const PipeWireLoopLock lock(state.client.loop);
        destroyNode(state);
        // The daemon has taken the links and the node away when this returns.
        if (state.client.core != nullptr) pipeWireRoundTrip(state.client);
    }
    stopPipeWireClient(state.client);
}

// Everything the data thread writes, allocated and touched before the node connects.
static void prepareRecording(GraphRecorderState& state, const GraphRecorderConfig& config)
{
    state.armed.store(false);
    state.full.store(false);
    state.frames.store(0);
    state.cycles.store(0);
    state.tracks.assign(config.ports.size(), std::vector<float>(config.capacityFrames, 0.0f));
    const size_t cycles =
        config.capacityCycles != 0 ? config.capacityCycles : config.capacityFrames / kShortestCycleFrames + 1;
    state.cycleLog.assign(cycles, GraphCycle{});
}

GraphRecorder::GraphRecorder() : state(std::make_unique<GraphRecorderState>()) {}

GraphRecorder::~GraphRecorder() { disconnect(*state); }

// Disconnected, the data thread is gone: what it recorded is all there is.
static void endRecording(GraphRecorderState& state)
{
    disconnect(state);
    state.armed.store(false);
    const size_t frames = state.frames.load(std::memory_order_acquire);
    for (std::vector<float>& track : state.tracks) track.resize(frames);
    state.cycleLog.resize(state.cycles.load(std::memory_order_acquire));
}

std::string GraphRecorder::start(const GraphRecorderConfig& config)
{
    stop();
    if (config.ports.empty() || config.capacityFrames == 0) return "nothing to record";
    GraphRecorderState& s = *state;
    prepareRecording(s, config);
    // Its messages are the test's to see. client-rt.conf matters here too: a recorder late in its
    // cycle would hold up the whole graph.
    std::string fault;
    if (!startPipeWireClient(s.client, "corvane-recorder", PipeWireLog::asConfigured)) {
        fault = "couldn't start PipeWire's loop";
    } else {
        const PipeWireLoopLock lock(s.client.loop);
        if (!connectPipeWireClient(s.client)) fault = "no PipeWire daemon answered";
        else if (!connectFilter(s, config)) fault = "couldn't make the recorder's node";
        else fault = linkPorts(s, config);
        if (fault.empty()) s.armed.store(true, std::memory_order_release);
    }
    if (!fault.empty()) endRecording(s);
    return fault;
}

void GraphRecorder::stop()
{
    if (state->client.loop != nullptr) endRecording(*state);
}

size_t GraphRecorder::framesRecorded() const { return state->frames.load(std::memory_order_acquire); }

const std::vector<float>& GraphRecorder::track(size_t port) const { return state->tracks.at(port); }

const std::vector<GraphCycle>& GraphRecorder::cycles() const { return state->cycleLog; }

bool GraphRecorder::overflowed() const { return state->full.load(std::memory_order_relaxed); }

}  // namespace testbed
