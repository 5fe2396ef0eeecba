// The native PipeWire back end (pipewire_graph.h): libpipewire-0.3's registry as the device list and
// the live mix as one pw_filter that links itself to the mics and the cable.
//
// [SECTION] The objects      what the registry, the mix's node and its links hold
// [SECTION] The loop         the thread loop's lock and bounded waits on it
// [SECTION] The registry     nodes and ports by id, the generation counter
// [SECTION] The cycle        process() on the graph's data thread
// [SECTION] The mix's node   the filter, its ports and its links
// [SECTION] The interface
//
// Threads: every function of the header runs on the main thread and holds the thread loop's lock
// for each libpipewire call; the registry's, the core's, the links' and the filter's events run on
// the loop's thread with that lock held, so the maps and the mix's bookkeeping need no other lock.
// Only process() runs on the data thread: it touches the mix, its node's ports and the atomics.
#include "pipewire_graph.h"

#include "graph_cycle.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/latency-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <string_view>
#include <unordered_map>

// [SECTION] The objects

namespace {

constexpr std::string_view kSourceClass = "Audio/Source";
constexpr std::string_view kVirtualSourceClass = "Audio/Source/Virtual";
constexpr std::string_view kSinkClass = "Audio/Sink";

// Long enough for a loaded machine's daemon to answer, short enough that a program that takes
// another back end or reports a fault does not look hung.
constexpr int64_t kRoundTripTimeoutNs = 2'000'000'000;
// A node that came a moment ago has its ports announced a little after it, once the session manager
// has configured it; a start waits that long for them.
constexpr int64_t kNewPortsTimeoutNs = 1'000'000'000;
// The cycle the declared latency is worked out for: what node.latency 480/48000 makes the graph run.
constexpr uint32_t kExpectedCycleFrames = 256;

struct RegistryNode {
    std::string mediaClass;
    std::string name;
    std::string description;
    std::string nick;
    uint64_t order = 0;  // when the registry announced it: ids are reused, so they don't tell
};

struct RegistryPort {
    uint32_t nodeId = SPA_ID_INVALID;
    std::string name;
    bool output = false;
    bool monitor = false;
    uint64_t order = 0;
};

struct MixNode;

// One link the mix made; micIndex -1 is the output's into the cable.
struct MixLink {
    MixNode* node = nullptr;
    int32_t micIndex = -1;
    pw_proxy* proxy = nullptr;
    spa_hook proxyListener{};
    spa_hook linkListener{};
    bool bound = false;
    bool ready = false;  // its formats and buffers settled: paused or active
    bool failed = false;
};

// The running mix: made on the main thread before the filter connects, freed after it is destroyed.
// process() reads the ports and the mix and writes `inputs`; nothing here is resized in between.
struct MixNode {
    PipeWireGraph* graph = nullptr;
    LiveMix* mix = nullptr;
    pw_filter* filter = nullptr;
    spa_hook filterListener{};
    bool filterFailed = false;
    std::vector<void*> inputPorts;
    void* outputPort = nullptr;
    std::vector<const float*> inputs;
    std::vector<float> savedBoostGains;  // given back where the start fails
    std::vector<uint32_t> linkedNodes;   // the mics', the cable's and its own
    std::vector<std::unique_ptr<MixLink>> links;
    bool firstCycleDone = false;  // data thread only
};

}  // namespace

struct PipeWireGraph {
    bool initialised = false;  // pw_init ran, so the deleter runs pw_deinit
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    int syncSeq = -1;
    bool synced = false;

    std::unordered_map<uint32_t, RegistryNode> nodes;
    std::unordered_map<uint32_t, RegistryPort> ports;
    uint64_t nextOrder = 0;

    std::unique_ptr<MixNode> mixNode;
    std::atomic<bool> mixRunning{false};  // links made: a loss from here on is the mix's
    std::atomic<bool> mixLost{false};
    std::atomic<bool> connectionLost{false};
    std::atomic<uint64_t> generation{0};

    std::atomic<uint32_t> cycleFrames{0};
    std::atomic<int64_t> lastCycleNs{0};
    std::atomic<uint64_t> cycles{0};
    std::atomic<bool> realtime{false};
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
static bool waitFor(PipeWireGraph& graph, int64_t timeoutNs, Done done)
{
    timespec deadline{};
    if (pw_thread_loop_get_time(graph.loop, &deadline, timeoutNs) < 0) return done();
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(graph.loop, &deadline) != 0) return done();
    }
    return true;
}

static void markLost(PipeWireGraph& graph)
{
    if (graph.mixRunning.load(std::memory_order_relaxed)) graph.mixLost.store(true, std::memory_order_relaxed);
}

// [SECTION] The registry

static std::string dictValue(const spa_dict* props, const char* key)
{
    const char* value = spa_dict_lookup(props, key);
    return value != nullptr ? value : "";
}

static bool isSourceClass(std::string_view mediaClass)
{
    return mediaClass == kSourceClass || mediaClass == kVirtualSourceClass;
}

static bool isAudioClass(std::string_view mediaClass) { return isSourceClass(mediaClass) || mediaClass == kSinkClass; }

static void addNode(PipeWireGraph& graph, uint32_t id, const spa_dict* props)
{
    RegistryNode node;
    node.mediaClass = dictValue(props, PW_KEY_MEDIA_CLASS);
    node.name = dictValue(props, PW_KEY_NODE_NAME);
    node.description = dictValue(props, PW_KEY_NODE_DESCRIPTION);
    node.nick = dictValue(props, PW_KEY_NODE_NICK);
    node.order = graph.nextOrder++;
    const bool audio = isAudioClass(node.mediaClass);
    graph.nodes[id] = std::move(node);
    if (audio) graph.generation.fetch_add(1, std::memory_order_relaxed);
}

static void addPort(PipeWireGraph& graph, uint32_t id, const spa_dict* props)
{
    RegistryPort port;
    const char* nodeId = spa_dict_lookup(props, PW_KEY_NODE_ID);
    if (nodeId == nullptr || !spa_atou32(nodeId, &port.nodeId, 10)) return;
    port.name = dictValue(props, PW_KEY_PORT_NAME);
    port.output = dictValue(props, PW_KEY_PORT_DIRECTION) == "out";
    const char* monitor = spa_dict_lookup(props, PW_KEY_PORT_MONITOR);
    port.monitor = monitor != nullptr && pw_properties_parse_bool(monitor);
    port.order = graph.nextOrder++;
    graph.ports[id] = std::move(port);
}

static void onRegistryGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                             uint32_t /*version*/, const spa_dict* props)
{
    auto& graph = *static_cast<PipeWireGraph*>(data);
    if (props == nullptr || type == nullptr) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) addNode(graph, id, props);
    else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) addPort(graph, id, props);
    pw_thread_loop_signal(graph.loop, false);
}

static void onRegistryGlobalRemove(void* data, uint32_t id)
{
    auto& graph = *static_cast<PipeWireGraph*>(data);
    if (const auto node = graph.nodes.find(id); node != graph.nodes.end()) {
        if (isAudioClass(node->second.mediaClass)) graph.generation.fetch_add(1, std::memory_order_relaxed);
        graph.nodes.erase(node);
        const MixNode* mixNode = graph.mixNode.get();
        if (mixNode != nullptr && std::ranges::find(mixNode->linkedNodes, id) != mixNode->linkedNodes.end()) {
            markLost(graph);
        }
    }
    graph.ports.erase(id);
    pw_thread_loop_signal(graph.loop, false);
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
    auto& graph = *static_cast<PipeWireGraph*>(data);
    if (id == PW_ID_CORE && seq == graph.syncSeq) {
        graph.synced = true;
        pw_thread_loop_signal(graph.loop, false);
    }
}

// Errors about other objects (a link the factory refused) reach their proxies' listeners too; only
// the core's own is about the connection.
static void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* /*message*/)
{
    auto& graph = *static_cast<PipeWireGraph*>(data);
    if (id != PW_ID_CORE) return;
    if (res == -EPIPE) graph.connectionLost.store(true, std::memory_order_relaxed);
    markLost(graph);
    pw_thread_loop_signal(graph.loop, false);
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
static bool roundTrip(PipeWireGraph& graph)
{
    if (graph.connectionLost.load(std::memory_order_relaxed)) return false;
    graph.synced = false;
    graph.syncSeq = pw_proxy_sync(reinterpret_cast<pw_proxy*>(graph.core), 0);
    if (graph.syncSeq < 0) return false;
    return waitFor(graph, kRoundTripTimeoutNs, [&] { return graph.synced || graph.connectionLost.load(); }) &&
           !graph.connectionLost.load(std::memory_order_relaxed);
}

// The first node of that name among the sources (or the sinks); SPA_ID_INVALID where there is none.
static uint32_t findNode(const PipeWireGraph& graph, const std::string& name, bool source)
{
    uint32_t found = SPA_ID_INVALID;
    uint64_t foundOrder = UINT64_MAX;
    for (const auto& [id, node] : graph.nodes) {
        if (node.name != name || node.order > foundOrder) continue;
        if (source ? isSourceClass(node.mediaClass) : node.mediaClass == kSinkClass) {
            found = id;
            foundOrder = node.order;
        }
    }
    return found;
}

// A node's ports of one direction in the registry's order. For a mic, its capture ports: where a
// source marks some of its outputs as monitors, those are left out; a virtual source made as a null
// sink marks every one of them, and they are its capture all the same.
static std::vector<uint32_t> nodePorts(const PipeWireGraph& graph, uint32_t nodeId, bool output)
{
    std::vector<std::pair<uint64_t, uint32_t>> found, plain;
    for (const auto& [id, port] : graph.ports) {
        if (port.nodeId != nodeId || port.output != output) continue;
        found.emplace_back(port.order, id);
        if (!port.monitor) plain.emplace_back(port.order, id);
    }
    if (output && !plain.empty()) found = plain;
    std::ranges::sort(found);
    std::vector<uint32_t> ids;
    for (const auto& entry : found) ids.push_back(entry.second);
    return ids;
}

static uint32_t findPort(const PipeWireGraph& graph, uint32_t nodeId, const std::string& name)
{
    for (const auto& [id, port] : graph.ports) {
        if (port.nodeId == nodeId && port.name == name) return id;
    }
    return SPA_ID_INVALID;
}

// [SECTION] The cycle

static int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A cycle longer than the path is sized for: the output plays silence, as far as its buffer goes.
static void silenceOutput(void* port, uint64_t frames)
{
    pw_buffer* buffer = pw_filter_dequeue_buffer(port);
    if (buffer == nullptr) return;
    spa_data& data = buffer->buffer->datas[0];
    if (data.data != nullptr && data.chunk != nullptr) {
        const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(frames * sizeof(float), data.maxsize));
        std::memset(data.data, 0, bytes);
        data.chunk->offset = 0;
        data.chunk->size = bytes;
        data.chunk->stride = sizeof(float);
        data.chunk->flags = 0;
    }
    pw_filter_queue_buffer(port, buffer);
}

static void onProcess(void* data, spa_io_position* position)
{
    auto& node = *static_cast<MixNode*>(data);
    PipeWireGraph& graph = *node.graph;
    if (position == nullptr) return;
    const uint64_t duration = position->clock.duration;
    const int64_t nowNs = monotonicNs();
    if (!node.firstCycleDone) {
        node.firstCycleDone = true;
        const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        graph.realtime.store(policy == SCHED_FIFO || policy == SCHED_RR, std::memory_order_relaxed);
    }

    const auto frames = static_cast<uint32_t>(std::min<uint64_t>(duration, kMaxGraphCycleFrames));
    for (size_t i = 0; i < node.inputPorts.size(); ++i) {
        node.inputs[i] = static_cast<const float*>(pw_filter_get_dsp_buffer(node.inputPorts[i], frames));
    }
    if (duration == 0 || duration > kMaxGraphCycleFrames) {
        silenceOutput(node.outputPort, duration);
    } else {
        auto* output = static_cast<float*>(pw_filter_get_dsp_buffer(node.outputPort, frames));
        GraphCycleClock clock;
        clock.position = position->clock.position;
        clock.frames = frames;
        clock.driverId = position->clock.id;
        clock.nowNs = nowNs;
        // A driver that leaves the rate unset runs at the graph's default, which the node asked for.
        if (position->clock.rate.denom != 0) clock.rate = position->clock.rate.denom / std::max(1u, position->clock.rate.num);
        runGraphCycle(*node.mix, node.inputs.data(), output, clock);
    }
    graph.cycleFrames.store(static_cast<uint32_t>(std::min<uint64_t>(duration, UINT32_MAX)), std::memory_order_relaxed);
    graph.lastCycleNs.store(nowNs, std::memory_order_relaxed);
    graph.cycles.fetch_add(1, std::memory_order_relaxed);
}

// [SECTION] The mix's node

static void onFilterStateChanged(void* data, pw_filter_state /*old*/, pw_filter_state state, const char* /*error*/)
{
    auto& node = *static_cast<MixNode*>(data);
    // Unconnected while running: the daemon took the node away.
    if (state == PW_FILTER_STATE_ERROR || state == PW_FILTER_STATE_UNCONNECTED) {
        if (state == PW_FILTER_STATE_ERROR) node.filterFailed = true;
        markLost(*node.graph);
    }
    pw_thread_loop_signal(node.graph->loop, false);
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

static void failLink(MixLink& link)
{
    link.failed = true;
    markLost(*link.node->graph);
    pw_thread_loop_signal(link.node->graph->loop, false);
}

static void onLinkBound(void* data, uint32_t /*globalId*/)
{
    auto& link = *static_cast<MixLink*>(data);
    link.bound = true;
    pw_thread_loop_signal(link.node->graph->loop, false);
}

// The daemon destroyed the link: one of its ports went.
static void onLinkRemoved(void* data) { failLink(*static_cast<MixLink*>(data)); }

static void onLinkError(void* data, int /*seq*/, int /*res*/, const char* /*message*/)
{
    failLink(*static_cast<MixLink*>(data));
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
    auto& link = *static_cast<MixLink*>(data);
    if (info == nullptr || (info->change_mask & PW_LINK_CHANGE_MASK_STATE) == 0) return;
    if (info->state == PW_LINK_STATE_ERROR || info->state == PW_LINK_STATE_UNLINKED) {
        failLink(link);
        return;
    }
    if (info->state >= PW_LINK_STATE_PAUSED) link.ready = true;
    pw_thread_loop_signal(link.node->graph->loop, false);
}

static pw_link_events linkEvents()
{
    pw_link_events events{};
    events.version = PW_VERSION_LINK_EVENTS;
    events.info = onLinkInfo;
    return events;
}
static const pw_link_events kLinkEvents = linkEvents();

static pw_properties* portProperties(const std::string& name)
{
    return pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, name.c_str(),
                             PW_KEY_AUDIO_CHANNEL, "MONO", nullptr);
}

// No media.class: the node is no device, so neither the desktop's sound settings nor WirePlumber
// make anything of it; the program links it itself.
static pw_properties* filterProperties()
{
    return pw_properties_new(PW_KEY_NODE_NAME, "corvane", PW_KEY_NODE_DESCRIPTION, "Corvane",
                             PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter", PW_KEY_MEDIA_ROLE, "DSP",
                             // The graph runs at the smallest latency a node asks for; the mix's
                             // own format is 48 kHz, so the graph is asked for that rate too.
                             PW_KEY_NODE_LATENCY, "480/48000", PW_KEY_NODE_RATE, "1/48000",
                             // Cycles go on while a mic is gone: the cable keeps its output and
                             // the status its count.
                             PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr);
}

// The filter with its ports, connected for real-time processing with the path's latency declared.
static bool connectFilter(PipeWireGraph& graph, MixNode& node, size_t micCount)
{
    node.filter = pw_filter_new(graph.core, "corvane", filterProperties());
    if (node.filter == nullptr) return false;
    pw_filter_add_listener(node.filter, &node.filterListener, &kFilterEvents, &node);
    for (size_t i = 0; i < micCount; ++i) {
        void* port = pw_filter_add_port(node.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                        portProperties("in_" + std::to_string(i)), nullptr, 0);
        if (port == nullptr) return false;
        node.inputPorts.push_back(port);
    }
    node.inputs.assign(micCount, nullptr);
    node.outputPort = pw_filter_add_port(node.filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                         portProperties("out"), nullptr, 0);
    if (node.outputPort == nullptr) return false;

    uint8_t storage[256];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, storage, sizeof storage);
    spa_process_latency_info latency{};
    latency.rate = graphPathLatencyFrames(*node.mix, kExpectedCycleFrames);
    const spa_pod* params[1] = {spa_process_latency_build(&builder, SPA_PARAM_ProcessLatency, &latency)};
    if (params[0] == nullptr) return false;
    return pw_filter_connect(node.filter, PW_FILTER_FLAG_RT_PROCESS, params, 1) == 0;
}

// The ids of the filter's ports in the registry, in_0.. then out, once all of them are there.
static bool filterPortIds(const PipeWireGraph& graph, const MixNode& node, std::vector<uint32_t>& ids)
{
    const uint32_t nodeId = pw_filter_get_node_id(node.filter);
    if (nodeId == SPA_ID_INVALID || !graph.nodes.contains(nodeId)) return false;
    ids.clear();
    for (size_t i = 0; i <= node.inputPorts.size(); ++i) {
        const uint32_t id = findPort(graph, nodeId, i < node.inputPorts.size() ? "in_" + std::to_string(i) : "out");
        if (id == SPA_ID_INVALID) return false;
        ids.push_back(id);
    }
    return true;
}

static bool createLink(PipeWireGraph& graph, MixNode& node, int32_t micIndex, uint32_t outputNode,
                       uint32_t outputPort, uint32_t inputNode, uint32_t inputPort)
{
    auto link = std::make_unique<MixLink>();
    link->node = &node;
    link->micIndex = micIndex;
    MixLink& made = *link;
    node.links.push_back(std::move(link));

    pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
    if (props == nullptr) return false;
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", outputNode);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", inputNode);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    made.proxy = static_cast<pw_proxy*>(
        pw_core_create_object(graph.core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (made.proxy == nullptr) return false;
    pw_proxy_add_listener(made.proxy, &made.proxyListener, &kLinkProxyEvents, &made);
    pw_proxy_add_object_listener(made.proxy, &made.linkListener, &kLinkEvents, &made);
    return true;
}

namespace {

// What startGraphMix links, found in the registry before anything is made.
struct MixPlan {
    std::vector<uint32_t> micNodes;
    std::vector<std::vector<uint32_t>> micPorts;
    uint32_t cableNode = SPA_ID_INVALID;
    std::vector<uint32_t> cablePorts;
};

}  // namespace

// Every mic and the cable found with its ports, or the fault that names the first one missing.
static bool planMix(const PipeWireGraph& graph, const std::vector<std::string>& micNodeNames,
                    const std::string& cableNodeName, MixPlan& plan, EngineFault& fault)
{
    for (size_t i = 0; i < micNodeNames.size(); ++i) {
        const uint32_t nodeId = findNode(graph, micNodeNames[i], true);
        std::vector<uint32_t> ports;
        if (nodeId != SPA_ID_INVALID) ports = nodePorts(graph, nodeId, true);
        if (ports.empty()) {
            fault.kind = EngineFaultKind::micOpenFailed;
            fault.micIndex = static_cast<int32_t>(i);
            return false;
        }
        plan.micNodes.push_back(nodeId);
        plan.micPorts.push_back(std::move(ports));
    }
    plan.cableNode = findNode(graph, cableNodeName, false);
    if (plan.cableNode != SPA_ID_INVALID) plan.cablePorts = nodePorts(graph, plan.cableNode, false);
    if (plan.cablePorts.empty()) {
        fault.kind = EngineFaultKind::cableOpenFailed;
        return false;
    }
    return true;
}

static bool nodesListed(const PipeWireGraph& graph, const std::vector<std::string>& micNodeNames,
                        const std::string& cableNodeName)
{
    for (const std::string& name : micNodeNames) {
        if (findNode(graph, name, true) == SPA_ID_INVALID) return false;
    }
    return findNode(graph, cableNodeName, false) != SPA_ID_INVALID;
}

// With the lock held: planMix, waiting for the ports of nodes that are there but have none yet (a
// device just plugged in, a program's start again the moment it came back).
static bool planMixOnceItsPortsAre(PipeWireGraph& graph, const std::vector<std::string>& micNodeNames,
                                   const std::string& cableNodeName, MixPlan& plan, EngineFault& fault)
{
    if (planMix(graph, micNodeNames, cableNodeName, plan, fault)) return true;
    if (!nodesListed(graph, micNodeNames, cableNodeName)) return false;
    const auto planned = [&] {
        plan = {};
        return graph.connectionLost.load(std::memory_order_relaxed) ||
               planMix(graph, micNodeNames, cableNodeName, plan, fault);
    };
    if (!waitFor(graph, kNewPortsTimeoutNs, planned) || graph.connectionLost.load(std::memory_order_relaxed))
        return false;
    fault = {};
    return true;
}

static void startFault(EngineFault& fault, int32_t micIndex)
{
    fault.kind = micIndex >= 0 ? EngineFaultKind::micStartFailed : EngineFaultKind::cableStartFailed;
    fault.micIndex = micIndex;
}

// Every link made, or the fault of the first that failed or never settled.
static bool linkMix(PipeWireGraph& graph, MixNode& node, const MixPlan& plan, EngineFault& fault)
{
    std::vector<uint32_t> filterPorts;
    const auto portsThere = [&] { return node.filterFailed || filterPortIds(graph, node, filterPorts); };
    if (!waitFor(graph, kRoundTripTimeoutNs, portsThere) || node.filterFailed) {
        startFault(fault, -1);
        return false;
    }
    const uint32_t filterNode = pw_filter_get_node_id(node.filter);
    node.linkedNodes.push_back(filterNode);
    for (size_t i = 0; i < plan.micNodes.size(); ++i) {
        const auto micIndex = static_cast<int32_t>(i);
        node.linkedNodes.push_back(plan.micNodes[i]);
        for (const uint32_t port : plan.micPorts[i]) {
            if (!createLink(graph, node, micIndex, plan.micNodes[i], port, filterNode, filterPorts[i])) {
                startFault(fault, micIndex);
                return false;
            }
        }
    }
    node.linkedNodes.push_back(plan.cableNode);
    for (const uint32_t port : plan.cablePorts) {
        if (!createLink(graph, node, -1, filterNode, filterPorts.back(), plan.cableNode, port)) {
            startFault(fault, -1);
            return false;
        }
    }
    const auto settled = [&] {
        return std::ranges::all_of(node.links,
                                   [](const auto& link) { return link->failed || (link->bound && link->ready); });
    };
    waitFor(graph, kRoundTripTimeoutNs, settled);
    for (const auto& link : node.links) {
        if (link->failed || !link->bound || !link->ready) {
            startFault(fault, link->micIndex);
            return false;
        }
    }
    if (node.filterFailed) {
        startFault(fault, -1);
        return false;
    }
    return true;
}

// With the lock held. Links first, so the cable hears the mix end rather than a node that stops;
// pw_filter_destroy takes the node off the data thread before it returns.
static void destroyMixNode(PipeWireGraph& graph)
{
    graph.mixRunning.store(false, std::memory_order_relaxed);
    if (graph.mixNode == nullptr) return;
    MixNode& node = *graph.mixNode;
    for (const auto& link : node.links) {
        if (link->proxy == nullptr) continue;
        spa_hook_remove(&link->linkListener);
        spa_hook_remove(&link->proxyListener);
        pw_proxy_destroy(link->proxy);
    }
    if (node.filter != nullptr) pw_filter_destroy(node.filter);
    graph.mixNode.reset();
}

static void restoreBoostGains(MixNode& node)
{
    for (size_t i = 0; i < node.savedBoostGains.size(); ++i) node.mix->channels[i]->boostGain = node.savedBoostGains[i];
}

// [SECTION] The interface

void PipeWireGraphDeleter::operator()(PipeWireGraph* graph) const
{
    if (graph == nullptr) return;
    if (graph->loop != nullptr) {
        {
            const LoopLock lock(graph->loop);
            destroyMixNode(*graph);
            if (graph->registry != nullptr) {
                spa_hook_remove(&graph->registryListener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(graph->registry));
            }
            if (graph->core != nullptr) {
                spa_hook_remove(&graph->coreListener);
                pw_core_disconnect(graph->core);
            }
        }
        // Stopping joins the loop's thread, which needs the lock to finish its turn.
        pw_thread_loop_stop(graph->loop);
        if (graph->context != nullptr) pw_context_destroy(graph->context);
        pw_thread_loop_destroy(graph->loop);
    }
    if (graph->initialised) pw_deinit();
    delete graph;
}

static bool startLoop(PipeWireGraph& graph)
{
    graph.loop = pw_thread_loop_new("corvane-pipewire", nullptr);
    if (graph.loop == nullptr) return false;
    // client-rt.conf loads module-rt, which gives the data thread SCHED_FIFO where the user may.
    pw_properties* props = pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
    if (props == nullptr) return false;
    graph.context = pw_context_new(pw_thread_loop_get_loop(graph.loop), props, 0);
    return graph.context != nullptr && pw_thread_loop_start(graph.loop) == 0;
}

// With the lock held: the core, the registry and its first round of globals.
static bool connectCore(PipeWireGraph& graph)
{
    graph.core = pw_context_connect(graph.context, nullptr, 0);
    if (graph.core == nullptr) return false;
    // The proxy functions rather than the pw_core_*/pw_registry_* macros, whose C casts land in our
    // code (-Wold-style-cast); the protocol implements those methods with these very calls.
    auto* coreProxy = reinterpret_cast<pw_proxy*>(graph.core);
    pw_proxy_add_object_listener(coreProxy, &graph.coreListener, &kCoreEvents, &graph);
    graph.registry = pw_core_get_registry(graph.core, PW_VERSION_REGISTRY, 0);
    if (graph.registry == nullptr) return false;
    pw_proxy_add_object_listener(reinterpret_cast<pw_proxy*>(graph.registry), &graph.registryListener,
                                 &kRegistryEvents, &graph);
    return roundTrip(graph);
}

static bool hasAudioNode(const PipeWireGraph& graph)
{
    return std::ranges::any_of(graph.nodes, [](const auto& entry) { return isAudioClass(entry.second.mediaClass); });
}

PipeWireGraphPtr connectPipeWireGraph()
{
    PipeWireGraphPtr graph(new PipeWireGraph);
    pw_init(nullptr, nullptr);
    // Where PipeWire isn't whole (no daemon's configuration, no plug-ins: a minimal system) it says
    // so on standard error as it gives up; the program falls back quietly to another back end.
    // PIPEWIRE_DEBUG still asks for its messages.
    if (std::getenv("PIPEWIRE_DEBUG") == nullptr) pw_log_set_level(SPA_LOG_LEVEL_NONE);
    graph->initialised = true;
    if (!startLoop(*graph)) return nullptr;
    const LoopLock lock(graph->loop);
    // The lock goes before the graph does: the deleter stops the loop's thread, which needs it.
    if (!connectCore(*graph) || !hasAudioNode(*graph)) return nullptr;
    return graph;
}

bool listGraphDevices(PipeWireGraph& graph, GraphDeviceList& list)
{
    list = {};
    const LoopLock lock(graph.loop);
    if (graph.connectionLost.load(std::memory_order_relaxed)) return false;
    std::vector<const RegistryNode*> audioNodes;
    for (const auto& entry : graph.nodes) {
        if (isAudioClass(entry.second.mediaClass)) audioNodes.push_back(&entry.second);
    }
    std::ranges::sort(audioNodes, {}, &RegistryNode::order);
    for (const RegistryNode* node : audioNodes) {
        GraphDevice device;
        device.name = !node->description.empty() ? node->description : !node->nick.empty() ? node->nick : node->name;
        device.nodeName = node->name;
        (isSourceClass(node->mediaClass) ? list.sources : list.sinks).push_back(std::move(device));
    }
    return true;
}

uint64_t graphDeviceGeneration(const PipeWireGraph& graph) { return graph.generation.load(std::memory_order_relaxed); }

bool startGraphMix(PipeWireGraph& graph, LiveMix& mix, const std::vector<std::string>& micNodeNames,
                   const std::string& cableNodeName, EngineFault& fault)
{
    fault = {};
    stopGraphMix(graph);
    const LoopLock lock(graph.loop);
    graph.mixLost.store(false, std::memory_order_relaxed);
    graph.cycleFrames.store(0, std::memory_order_relaxed);
    graph.lastCycleNs.store(0, std::memory_order_relaxed);
    graph.cycles.store(0, std::memory_order_relaxed);
    graph.realtime.store(false, std::memory_order_relaxed);

    // A device that came a moment ago has its ports announced too, and the mix's node finds the
    // graph as the daemon has it now.
    roundTrip(graph);
    MixPlan plan;
    if (graph.connectionLost.load(std::memory_order_relaxed)) {
        fault.kind = EngineFaultKind::micOpenFailed;
        fault.micIndex = 0;
        return false;
    }
    if (!planMixOnceItsPortsAre(graph, micNodeNames, cableNodeName, plan, fault)) return false;
    if (mix.channels.size() != micNodeNames.size()) {
        fault.kind = EngineFaultKind::micOpenFailed;
        fault.micIndex = static_cast<int32_t>(std::min(mix.channels.size(), micNodeNames.size()));
        return false;
    }

    graph.mixNode = std::make_unique<MixNode>();
    MixNode& node = *graph.mixNode;
    node.graph = &graph;
    node.mix = &mix;
    // Two links into one input port are summed: a mic of k channels is heard as their average.
    for (size_t i = 0; i < mix.channels.size(); ++i) {
        node.savedBoostGains.push_back(mix.channels[i]->boostGain);
        mix.channels[i]->boostGain /= static_cast<float>(plan.micPorts[i].size());
    }
    bool started = connectFilter(graph, node, micNodeNames.size());
    if (!started) startFault(fault, -1);
    started = started && linkMix(graph, node, plan, fault);
    if (!started) {
        restoreBoostGains(node);
        destroyMixNode(graph);
        roundTrip(graph);
        return false;
    }
    graph.mixRunning.store(true, std::memory_order_relaxed);
    return true;
}

void stopGraphMix(PipeWireGraph& graph)
{
    const LoopLock lock(graph.loop);
    if (graph.mixNode == nullptr) return;
    destroyMixNode(graph);
    // The daemon has taken the links and the node away when this returns: a mix started next, or
    // another client, finds none of them.
    roundTrip(graph);
}

bool graphMixLost(const PipeWireGraph& graph) { return graph.mixLost.load(std::memory_order_relaxed); }

GraphMixStatus graphMixStatus(const PipeWireGraph& graph)
{
    GraphMixStatus status;
    status.running = graph.mixRunning.load(std::memory_order_relaxed);
    status.cycleFrames = graph.cycleFrames.load(std::memory_order_relaxed);
    status.realtime = graph.realtime.load(std::memory_order_relaxed);
    status.lastCycleNs = graph.lastCycleNs.load(std::memory_order_relaxed);
    status.cycles = graph.cycles.load(std::memory_order_relaxed);
    return status;
}
