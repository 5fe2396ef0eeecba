// The graph recorder (graph_recorder.h): a connection of its own to the daemon, the registry's nodes
// and ports by id to find the named ports, and one pw_filter whose process() copies every input.
//
// [SECTION] The objects      what the connection, the node and its links hold
// [SECTION] The loop         the thread loop's lock and bounded waits on it
// [SECTION] The registry     nodes and ports by id
// [SECTION] The cycle        process() on the graph's data thread
// [SECTION] The node         the filter, its ports and its links
// [SECTION] The interface
//
// Threads: start and stop run on the caller's thread and hold the thread loop's lock for each
// libpipewire call; the registry's, the core's, the links' and the filter's events run on the loop's
// thread with that lock held. Only process() runs on the data thread: it writes the tracks, the
// cycle log and the atomics, none of which is resized between start and stop.
#include "graph_recorder.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace testbed {

// [SECTION] The objects

namespace {

// As the mix's back end waits on the daemon: long enough for a loaded machine, short enough that a
// test that can't record says so rather than hanging.
constexpr int64_t kSettleTimeoutNs = 2'000'000'000;
// Debian's min-quantum: no cycle is shorter, so the log can't run out before the tracks do.
constexpr size_t kShortestCycleFrames = 16;

struct RegistryNode {
    std::string name;
    uint64_t order = 0;  // when the registry announced it: ids are reused, so they don't tell
};

struct RegistryPort {
    uint32_t nodeId = SPA_ID_INVALID;
    std::string name;
    bool output = false;
};

struct RecorderLink {
    GraphRecorderState* state = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook proxyListener{};
    spa_hook linkListener{};
    bool bound = false;
    bool ready = false;  // its formats and buffers settled: paused or active
    bool failed = false;
};

}  // namespace

struct GraphRecorderState {
    bool initialised = false;  // pw_init ran, so teardown runs pw_deinit
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    int syncSeq = -1;
    bool synced = false;
    bool connectionLost = false;
    std::unordered_map<uint32_t, RegistryNode> nodes;
    std::unordered_map<uint32_t, RegistryPort> ports;
    uint64_t nextOrder = 0;

    pw_filter* filter = nullptr;
    spa_hook filterListener{};
    bool filterFailed = false;
    std::vector<void*> inputPorts;
    std::vector<std::unique_ptr<RecorderLink>> links;

    // The recording: sized in start, written by process() until stop, read after it.
    std::vector<std::vector<float>> tracks;
    std::vector<GraphCycle> cycleLog;
    std::atomic<bool> armed{false};  // every link settled: cycles from here on are recorded
    std::atomic<bool> full{false};
    std::atomic<size_t> frames{0};
    std::atomic<size_t> cycles{0};
};

// [SECTION] The loop

namespace {

class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* threadLoop) : loop(threadLoop) { pw_thread_loop_lock(loop); }
    ~LoopLock() { pw_thread_loop_unlock(loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop;
};

}  // namespace

// With the lock held: waits until `done` holds or the time is up. Every event that may change what
// `done` looks at signals the loop.
template <typename Done>
static bool waitFor(GraphRecorderState& state, Done done)
{
    timespec deadline{};
    if (pw_thread_loop_get_time(state.loop, &deadline, kSettleTimeoutNs) < 0) return done();
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(state.loop, &deadline) != 0) return done();
    }
    return true;
}

// [SECTION] The registry

static std::string dictValue(const spa_dict* props, const char* key)
{
    const char* value = spa_dict_lookup(props, key);
    return value != nullptr ? value : "";
}

static void onRegistryGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                             uint32_t /*version*/, const spa_dict* props)
{
    auto& state = *static_cast<GraphRecorderState*>(data);
    if (props == nullptr || type == nullptr) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        state.nodes[id] = {dictValue(props, PW_KEY_NODE_NAME), state.nextOrder++};
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        RegistryPort port;
        const char* nodeId = spa_dict_lookup(props, PW_KEY_NODE_ID);
        if (nodeId == nullptr || !spa_atou32(nodeId, &port.nodeId, 10)) return;
        port.name = dictValue(props, PW_KEY_PORT_NAME);
        port.output = dictValue(props, PW_KEY_PORT_DIRECTION) == "out";
        state.ports[id] = std::move(port);
    }
    pw_thread_loop_signal(state.loop, false);
}

static void onRegistryGlobalRemove(void* data, uint32_t id)
{
    auto& state = *static_cast<GraphRecorderState*>(data);
    state.nodes.erase(id);
    state.ports.erase(id);
    pw_thread_loop_signal(state.loop, false);
}

// The event tables start zeroed and name only what is listened to: a designated initializer that
// leaves members out draws -Wmissing-field-initializers.
static pw_registry_events registryEvents()
{
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onRegistryGlobal;
    events.global_remove = onRegistryGlobalRemove;
    return events;
}
static const pw_registry_events kRegistryEvents = registryEvents();

static void onCoreDone(void* data, uint32_t id, int seq)
{
    auto& state = *static_cast<GraphRecorderState*>(data);
    if (id == PW_ID_CORE && seq == state.syncSeq) {
        state.synced = true;
        pw_thread_loop_signal(state.loop, false);
    }
}

// Errors about other objects (a link the factory refused) reach their proxies' listeners too; only
// the core's own is about the connection.
static void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* /*message*/)
{
    auto& state = *static_cast<GraphRecorderState*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) state.connectionLost = true;
    pw_thread_loop_signal(state.loop, false);
}

static pw_core_events coreEvents()
{
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onCoreDone;
    events.error = onCoreError;
    return events;
}
static const pw_core_events kCoreEvents = coreEvents();

// With the lock held: once the daemon answers, every event it sent before has arrived, and every
// request made before has been handled.
static bool roundTrip(GraphRecorderState& state)
{
    if (state.connectionLost) return false;
    state.synced = false;
    state.syncSeq = pw_proxy_sync(reinterpret_cast<pw_proxy*>(state.core), 0);
    if (state.syncSeq < 0) return false;
    return waitFor(state, [&] { return state.synced || state.connectionLost; }) && !state.connectionLost;
}

static uint32_t findPortOn(const GraphRecorderState& state, uint32_t nodeId, const std::string& portName, bool output)
{
    for (const auto& [id, port] : state.ports) {
        if (port.nodeId == nodeId && port.output == output && port.name == portName) return id;
    }
    return SPA_ID_INVALID;
}

// The output port of that name on the first node of that name; SPA_ID_INVALID where there is none.
static uint32_t findOutput(const GraphRecorderState& state, const GraphPort& wanted)
{
    uint32_t nodeId = SPA_ID_INVALID;
    uint64_t nodeOrder = UINT64_MAX;
    for (const auto& [id, node] : state.nodes) {
        if (node.name == wanted.node && node.order < nodeOrder) {
            nodeId = id;
            nodeOrder = node.order;
        }
    }
    return nodeId != SPA_ID_INVALID ? findPortOn(state, nodeId, wanted.port, true) : SPA_ID_INVALID;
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
    pw_thread_loop_signal(state.loop, false);
}

static pw_filter_events filterEvents()
{
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.state_changed = onFilterStateChanged;
    events.process = onProcess;
    return events;
}
static const pw_filter_events kFilterEvents = filterEvents();

static void failLink(RecorderLink& link)
{
    link.failed = true;
    pw_thread_loop_signal(link.state->loop, false);
}

static void onLinkBound(void* data, uint32_t /*globalId*/)
{
    auto& link = *static_cast<RecorderLink*>(data);
    link.bound = true;
    pw_thread_loop_signal(link.state->loop, false);
}

static void onLinkRemoved(void* data) { failLink(*static_cast<RecorderLink*>(data)); }

static void onLinkError(void* data, int /*seq*/, int /*res*/, const char* /*message*/)
{
    failLink(*static_cast<RecorderLink*>(data));
}

static pw_proxy_events linkProxyEvents()
{
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.bound = onLinkBound;
    events.removed = onLinkRemoved;
    events.error = onLinkError;
    return events;
}
static const pw_proxy_events kLinkProxyEvents = linkProxyEvents();

static void onLinkInfo(void* data, const pw_link_info* info)
{
    auto& link = *static_cast<RecorderLink*>(data);
    if (info == nullptr || (info->change_mask & PW_LINK_CHANGE_MASK_STATE) == 0) return;
    if (info->state == PW_LINK_STATE_ERROR || info->state == PW_LINK_STATE_UNLINKED) {
        failLink(link);
        return;
    }
    if (info->state >= PW_LINK_STATE_PAUSED) link.ready = true;
    pw_thread_loop_signal(link.state->loop, false);
}

static pw_link_events linkEvents()
{
    pw_link_events events{};
    events.version = PW_VERSION_LINK_EVENTS;
    events.info = onLinkInfo;
    return events;
}
static const pw_link_events kLinkEvents = linkEvents();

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
    state.filter = pw_filter_new(state.core, config.nodeName.c_str(), filterProperties(config.nodeName));
    if (state.filter == nullptr) return false;
    pw_filter_add_listener(state.filter, &state.filterListener, &kFilterEvents, &state);
    for (size_t k = 0; k < config.ports.size(); ++k) {
        pw_properties* props = pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                 inputName(k).c_str(), PW_KEY_AUDIO_CHANNEL, "MONO", nullptr);
        void* port = pw_filter_add_port(state.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0, props,
                                        nullptr, 0);
        if (port == nullptr) return false;
        state.inputPorts.push_back(port);
    }
    return pw_filter_connect(state.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) == 0;
}

static bool createLink(GraphRecorderState& state, uint32_t outputPort, uint32_t inputPort)
{
    auto link = std::make_unique<RecorderLink>();
    link->state = &state;
    RecorderLink& made = *link;
    state.links.push_back(std::move(link));

    // Not lingering: the links go with the recorder, even where it ends without stop.
    pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
    if (props == nullptr) return false;
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", state.ports.at(outputPort).nodeId);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", state.ports.at(inputPort).nodeId);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    made.proxy = static_cast<pw_proxy*>(
        pw_core_create_object(state.core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (made.proxy == nullptr) return false;
    pw_proxy_add_listener(made.proxy, &made.proxyListener, &kLinkProxyEvents, &made);
    pw_proxy_add_object_listener(made.proxy, &made.linkListener, &kLinkEvents, &made);
    return true;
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
            inputs.push_back(findPortOn(state, nodeId, inputName(k), false));
            if (inputs.back() == SPA_ID_INVALID) return "the recorder's port " + inputName(k) + " never appeared";
        }
        return {};
    };
    std::string fault;
    waitFor(state, [&] {
        fault = state.filterFailed ? "the recorder's node failed" : missing();
        return fault.empty() || state.filterFailed || state.connectionLost;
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
    const auto settled = [](const auto& link) { return link->failed || (link->bound && link->ready); };
    waitFor(state, [&] { return std::ranges::all_of(state.links, settled); });
    for (size_t k = 0; k < state.links.size(); ++k) {
        const RecorderLink& link = *state.links[k];
        if (link.failed || !link.bound || !link.ready)
            return "the link from " + config.ports[k].node + ":" + config.ports[k].port + " didn't settle";
    }
    return state.filterFailed ? "the recorder's node failed" : "";
}

// [SECTION] The interface

// With the lock held. Links first, so no port of the recorder is left linked to a node that goes;
// pw_filter_destroy takes the node off the data thread before it returns.
static void destroyNode(GraphRecorderState& state)
{
    for (const auto& link : state.links) {
        if (link->proxy == nullptr) continue;
        spa_hook_remove(&link->linkListener);
        spa_hook_remove(&link->proxyListener);
        pw_proxy_destroy(link->proxy);
    }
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
    if (state.loop != nullptr) {
        {
            const LoopLock lock(state.loop);
            destroyNode(state);
            // The daemon has taken the links and the node away when this returns.
            if (state.core != nullptr) roundTrip(state);
            if (state.registry != nullptr) {
                spa_hook_remove(&state.registryListener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(state.registry));
                state.registry = nullptr;
            }
            if (state.core != nullptr) {
                spa_hook_remove(&state.coreListener);
                pw_core_disconnect(state.core);
                state.core = nullptr;
            }
        }
        // Stopping joins the loop's thread, which needs the lock to finish its turn.
        pw_thread_loop_stop(state.loop);
        if (state.context != nullptr) pw_context_destroy(state.context);
        state.context = nullptr;
        pw_thread_loop_destroy(state.loop);
        state.loop = nullptr;
    }
    state.nodes.clear();
    state.ports.clear();
    if (state.initialised) pw_deinit();
    state.initialised = false;
}

// With the lock held: the core, the registry and its first round of globals.
static bool connectCore(GraphRecorderState& state)
{
    state.core = pw_context_connect(state.context, nullptr, 0);
    if (state.core == nullptr) return false;
    // The proxy functions rather than the pw_core_*/pw_registry_* macros, whose C casts land in our
    // code (-Wold-style-cast).
    pw_proxy_add_object_listener(reinterpret_cast<pw_proxy*>(state.core), &state.coreListener, &kCoreEvents, &state);
    state.registry = pw_core_get_registry(state.core, PW_VERSION_REGISTRY, 0);
    if (state.registry == nullptr) return false;
    pw_proxy_add_object_listener(reinterpret_cast<pw_proxy*>(state.registry), &state.registryListener,
                                 &kRegistryEvents, &state);
    return roundTrip(state);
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
    pw_init(nullptr, nullptr);
    s.initialised = true;
    s.loop = pw_thread_loop_new("corvane-recorder", nullptr);
    // client-rt.conf loads module-rt: a recorder late in its cycle would hold up the whole graph.
    if (s.loop != nullptr) {
        pw_properties* props = pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
        if (props != nullptr) s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), props, 0);
    }
    std::string fault;
    if (s.context == nullptr || pw_thread_loop_start(s.loop) != 0) {
        fault = "couldn't start PipeWire's loop";
    } else {
        const LoopLock lock(s.loop);
        if (!connectCore(s)) fault = "no PipeWire daemon answered";
        else if (!connectFilter(s, config)) fault = "couldn't make the recorder's node";
        else fault = linkPorts(s, config);
        if (fault.empty()) s.armed.store(true, std::memory_order_release);
    }
    if (!fault.empty()) endRecording(s);
    return fault;
}

void GraphRecorder::stop()
{
    if (state->loop != nullptr) endRecording(*state);
}

size_t GraphRecorder::framesRecorded() const { return state->frames.load(std::memory_order_acquire); }

const std::vector<float>& GraphRecorder::track(size_t port) const { return state->tracks.at(port); }

const std::vector<GraphCycle>& GraphRecorder::cycles() const { return state->cycleLog; }

bool GraphRecorder::overflowed() const { return state->full.load(std::memory_order_relaxed); }

}  // namespace testbed
