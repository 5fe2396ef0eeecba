// [SECTION] The PipeWire back end: its device list from the registry, and a live mix as one node of
// the graph, its cycles running the whole signal path on one clock (graph_cycle.h). Device loss is
// the registry's and the links' word, with the node's cycles as the watchdog's.
#include "audio_engine.h"

#include "device_callbacks.h"
#include "device_watchdog.h"
#include "graph_cycle.h"

// [SECTION] Device list

// A lost connection stays lost: a daemon that restarted is a new one. The new graph is made before
// the old one goes, so PipeWire's library stays initialised in between.
bool AudioEngine::reconnectGraph()
{
    if (isMixing()) return false;
    PipeWireGraphPtr fresh = connectPipeWireGraph();
    if (fresh == nullptr) return false;
    graph = std::move(fresh);
    ++connections;
    return true;
}

// Sources named "CABLE" carry the mix back ("CABLE Output"); sinks' monitors aren't nodes here.
bool AudioEngine::refreshGraphDevices()
{
    GraphDeviceList list;
    if (graph == nullptr && !reconnectGraph()) {
        fault.kind = EngineFaultKind::audioOpenFailed;
        return false;
    }
    // Taken before the list, so a change while it is copied is seen at the next look.
    uint64_t generation = graphDeviceGeneration(*graph);
    bool listed = listGraphDevices(*graph, list);
    if (!listed && reconnectGraph()) {
        generation = graphDeviceGeneration(*graph);
        listed = listGraphDevices(*graph, list);
    }
    if (!listed) {
        fault.kind = EngineFaultKind::devicesNotListed;
        return false;
    }
    DeviceCatalogue fresh;
    for (const GraphDevice& source : list.sources) {
        if (isCableName(source.name.c_str())) continue;
        fresh.captureNodes.push_back(source.nodeName);
        fresh.captureDevices.push_back({source.name, graphDeviceIdHex(source.nodeName)});
    }
    for (const GraphDevice& sink : list.sinks) {
        if (!isCableName(sink.name.c_str())) continue;
        fresh.outputNodes.push_back(sink.nodeName);
        fresh.outputDevices.push_back({sink.name, graphDeviceIdHex(sink.nodeName)});
    }
    catalogue = std::move(fresh);
    listedGeneration = generation;
    return true;
}

// [SECTION] Live mix

bool AudioEngine::startOnGraph(const MixRequest& request)
{
    std::vector<std::string> micNodes;
    for (const MixMic& mic : request.mics) micNodes.push_back(catalogue.captureNodes[static_cast<size_t>(mic.deviceIndex)]);
    prepareGraphCycle(mix);
    if (!startGraphMix(*graph, mix, micNodes, catalogue.outputNodes[static_cast<size_t>(request.outputIndex)], fault))
        return false;
    devices.startedNs = monotonicNowNs();
    return true;
}

// [SECTION] Device loss

bool AudioEngine::isGraphLost() const
{
    if (graphMixLost(*graph)) return true;
    return fellSilent(mix.graph.published.lastCycleNs.load(std::memory_order_relaxed), devices.startedNs,
                      monotonicNowNs());
}
