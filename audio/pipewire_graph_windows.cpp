// The Windows build has no PipeWire: no daemon ever answers, so the engine takes miniaudio's back end.
#include "pipewire_graph.h"

struct PipeWireGraph {};

void PipeWireGraphDeleter::operator()(PipeWireGraph* graph) const { delete graph; }

PipeWireGraphPtr connectPipeWireGraph() { return nullptr; }

bool graphRunsAtMixRate(const PipeWireGraph& /*graph*/) { return false; }

bool listGraphDevices(PipeWireGraph& /*graph*/, GraphDeviceList& list)
{
    list = {};
    return false;
}

uint64_t graphDeviceGeneration(const PipeWireGraph& /*graph*/) { return 0; }

bool startGraphMix(PipeWireGraph& /*graph*/, LiveMix& /*mix*/, const std::vector<std::string>& /*micNodeNames*/,
                   const std::string& /*cableNodeName*/, EngineFault& fault)
{
    fault = {};
    fault.kind = EngineFaultKind::cableOpenFailed;
    return false;
}

void stopGraphMix(PipeWireGraph& /*graph*/) {}

bool graphMixLost(const PipeWireGraph& /*graph*/) { return false; }

GraphMixStatus graphMixStatus(const PipeWireGraph& /*graph*/) { return {}; }
