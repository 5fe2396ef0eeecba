// The native PipeWire back end (pipewire_graph.h): libpipewire-0.3's registry as the device list and
// the live mix as one pw_filter that links itself to the mics and the cable. The connection, the
// registry's maps and the links are a PipeWireClient's (pipewire_client_linux.h).
//
// [SECTION] The objects      what the mix's node and its links hold
// [SECTION] The registry     its audio nodes, the generation counter, what the mix loses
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
#include "pipewire_client_linux.h"

#include <pipewire/filter.h>
#include <spa/param/latency-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <string_view>

// [SECTION] The objects

namespace {

constexpr std::string_view kSourceClass = "Audio/Source";
constexpr std::string_view kVirtualSourceClass = "Audio/Source/Virtual";
constexpr std::string_view kSinkClass = "Audio/Sink";

// A node that came a moment ago has its ports announced a little after it, once the session manager
// has configured it; a start waits that long for them.
constexpr int64_t kNewPortsTimeoutNs = 1'000'000'000;
// The cycle the declared latency is worked out for: what node.latency 480/48000 makes the graph run.
constexpr uint32_t kExpectedCycleFrames = 256;

// One link the mix made; micIndex -1 is the output's into the cable.
struct MixLink {
    PipeWireLink link;
    int32_t micIndex = -1;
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
    PipeWireClient client;

    std::unique_ptr<MixNode> mixNode;
    std::atomic<bool> mixRunning{false};  // links made: a loss from here on is the mix's
    std::atomic<bool> mixLost{false};
    std::atomic<uint64_t> generation{0};

    std::atomic<uint32_t> cycleFrames{0};
    std::atomic<int64_t> lastCycleNs{0};
    std::atomic<uint64_t> cycles{0};
    std::atomic<bool> realtime{false};
};

// [SECTION] The registry

static void markLost(PipeWireGraph& graph)
{
    if (graph.mixRunning.load(std::memory_order_relaxed)) graph.mixLost.store(true, std::memory_order_relaxed);
}

static bool isSourceClass(std::string_view mediaClass)
{
    return mediaClass == kSourceClass || mediaClass == kVirtualSourceClass;
}

static bool isAudioClass(std::string_view mediaClass) { return isSourceClass(mediaClass) || mediaClass == kSinkClass; }

static void onNodeAdded(void* data, const PipeWireNode& node)
{
    auto& graph = *static_cast<PipeWireGraph*>(data);
    if (isAudioClass(node.mediaClass)) graph.generation.fetch_add(1, std::memory_order_relaxed);
}

static void onNodeRemoved(void* data, uint32_t id, const PipeWireNode& node)
{
    auto& graph = *static_cast<PipeWireGraph*>(data);
    if (isAudioClass(node.mediaClass)) graph.generation.fetch_add(1, std::memory_order_relaxed);
    const MixNode* mixNode = graph.mixNode.get();
    if (mixNode != nullptr && std::ranges::find(mixNode->linkedNodes, id) != mixNode->linkedNodes.end()) {
        markLost(graph);
    }
}

// The core's own error, or a link of the mix's that failed or went.
static void onFailed(void* data) { markLost(*static_cast<PipeWireGraph*>(data)); }

static PipeWireClientHooks clientHooks(PipeWireGraph& graph)
{
    PipeWireClientHooks hooks;
    hooks.data = &graph;
    hooks.nodeAdded = onNodeAdded;
    hooks.nodeRemoved = onNodeRemoved;
    hooks.coreFailed = onFailed;
    hooks.linkFailed = onFailed;
    return hooks;
}

static bool connectionLost(const PipeWireGraph& graph)
{
    return graph.client.connectionLost.load(std::memory_order_relaxed);
}

// The first node of that name among the sources (or the sinks); SPA_ID_INVALID where there is none.
static uint32_t findNode(const PipeWireGraph& graph, const std::string& name, bool source)
{
    uint32_t found = SPA_ID_INVALID;
    uint64_t foundOrder = UINT64_MAX;
    for (const auto& [id, node] : graph.client.nodes) {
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
    for (const auto& [id, port] : graph.client.ports) {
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
    pw_thread_loop_signal(node.graph->client.loop, false);
}

static const pw_filter_events kFilterEvents = pipeWireFilterEvents(onFilterStateChanged, onProcess);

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
    node.filter = pw_filter_new(graph.client.core, "corvane", filterProperties());
    if (node.filter == nullptr) return false;
    pw_filter_add_listener(node.filter, &node.filterListener, &kFilterEvents, &node);
    for (size_t i = 0; i < micCount; ++i) {
        void* port = pw_filter_add_port(node.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                        monoPortProperties("in_" + std::to_string(i)), nullptr, 0);
        if (port == nullptr) return false;
        node.inputPorts.push_back(port);
    }
    node.inputs.assign(micCount, nullptr);
    node.outputPort = pw_filter_add_port(node.filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                         monoPortProperties("out"), nullptr, 0);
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
    if (nodeId == SPA_ID_INVALID || !graph.client.nodes.contains(nodeId)) return false;
    ids.clear();
    for (size_t i = 0; i <= node.inputPorts.size(); ++i) {
        const bool input = i < node.inputPorts.size();
        const uint32_t id = findPipeWirePort(graph.client, nodeId, input ? "in_" + std::to_string(i) : "out", !input);
        if (id == SPA_ID_INVALID) return false;
        ids.push_back(id);
    }
    return true;
}

static bool createLink(PipeWireGraph& graph, MixNode& node, int32_t micIndex, uint32_t outputNode,
                       uint32_t outputPort, uint32_t inputNode, uint32_t inputPort)
{
    node.links.push_back(std::make_unique<MixLink>());
    MixLink& made = *node.links.back();
    made.micIndex = micIndex;
    return createPipeWireLink(graph.client, made.link, outputNode, outputPort, inputNode, inputPort);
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
        return connectionLost(graph) ||
               planMix(graph, micNodeNames, cableNodeName, plan, fault);
    };
    if (!waitForPipeWire(graph.client, kNewPortsTimeoutNs, planned) || connectionLost(graph)) return false;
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
    if (!waitForPipeWire(graph.client, kPipeWireReplyTimeoutNs, portsThere) || node.filterFailed) {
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
        return std::ranges::all_of(node.links, [](const auto& made) { return pipeWireLinkSettled(made->link); });
    };
    waitForPipeWire(graph.client, kPipeWireReplyTimeoutNs, settled);
    for (const auto& made : node.links) {
        if (!pipeWireLinkUp(made->link)) {
            startFault(fault, made->micIndex);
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
    for (const auto& made : node.links) destroyPipeWireLink(made->link);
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
    if (graph->client.loop != nullptr) {
        const PipeWireLoopLock lock(graph->client.loop);
        destroyMixNode(*graph);
    }
    stopPipeWireClient(graph->client);
    delete graph;
}

static bool hasAudioNode(const PipeWireGraph& graph)
{
    return std::ranges::any_of(graph.client.nodes, [](const auto& entry) { return isAudioClass(entry.second.mediaClass); });
}

PipeWireGraphPtr connectPipeWireGraph()
{
    PipeWireGraphPtr graph(new PipeWireGraph);
    graph->client.hooks = clientHooks(*graph);
    // Where PipeWire isn't whole (no daemon's configuration, no plug-ins: a minimal system) it says
    // so on standard error as it gives up; the program falls back quietly to another back end.
    if (!startPipeWireClient(graph->client, "corvane-pipewire", PipeWireLog::quiet)) return nullptr;
    const PipeWireLoopLock lock(graph->client.loop);
    // The lock goes before the graph does: the deleter stops the loop's thread, which needs it.
    if (!connectPipeWireClient(graph->client) || !hasAudioNode(*graph)) return nullptr;
    return graph;
}

bool graphRunsAtMixRate(const PipeWireGraph& graph)
{
    // Set by the core's info before the first round trip came back; a daemon that says nothing of
    // its rate runs at PipeWire's default, 48 kHz.
    const uint32_t rate = graph.client.defaultRate.load(std::memory_order_relaxed);
    return rate == 0 || rate == kSampleRate;
}

bool listGraphDevices(PipeWireGraph& graph, GraphDeviceList& list)
{
    list = {};
    const PipeWireLoopLock lock(graph.client.loop);
    // A device made a moment ago (through the pulse service, say) is on the daemon before its
    // announcement reaches us: once the daemon answers, every node it has is in the maps.
    if (connectionLost(graph) || !pipeWireRoundTrip(graph.client)) return false;
    std::vector<const PipeWireNode*> audioNodes;
    for (const auto& entry : graph.client.nodes) {
        if (isAudioClass(entry.second.mediaClass)) audioNodes.push_back(&entry.second);
    }
    std::ranges::sort(audioNodes, {}, &PipeWireNode::order);
    for (const PipeWireNode* node : audioNodes) {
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
    const PipeWireLoopLock lock(graph.client.loop);
    graph.mixLost.store(false, std::memory_order_relaxed);
    graph.cycleFrames.store(0, std::memory_order_relaxed);
    graph.lastCycleNs.store(0, std::memory_order_relaxed);
    graph.cycles.store(0, std::memory_order_relaxed);
    graph.realtime.store(false, std::memory_order_relaxed);

    // A device that came a moment ago has its ports announced too, and the mix's node finds the
    // graph as the daemon has it now.
    pipeWireRoundTrip(graph.client);
    MixPlan plan;
    if (connectionLost(graph)) {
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
        pipeWireRoundTrip(graph.client);
        return false;
    }
    graph.mixRunning.store(true, std::memory_order_relaxed);
    return true;
}

void stopGraphMix(PipeWireGraph& graph)
{
    const PipeWireLoopLock lock(graph.client.loop);
    if (graph.mixNode == nullptr) return;
    destroyMixNode(graph);
    // The daemon has taken the links and the node away when this returns: a mix started next, or
    // another client, finds none of them.
    pipeWireRoundTrip(graph.client);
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
