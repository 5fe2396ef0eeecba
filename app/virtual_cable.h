// Making the virtual cable with the sound server's own tool: a sink "CABLE Input" and a source
// "CABLE Output" on its monitor. It lasts until the sound server restarts.
#pragma once

#include <string>
#include <vector>

// The two pactl calls, one argument per item. The quotes inside the property lists are part of
// the arguments: without them PulseAudio refuses the module and PipeWire cuts the name at the space.
inline const std::vector<std::vector<std::string>> kMakeCableCommands = {
    {"pactl", "load-module", "module-null-sink", "sink_name=corvane_cable",
     "sink_properties=\"device.description='CABLE Input'\""},
    {"pactl", "load-module", "module-remap-source", "master=corvane_cable.monitor",
     "source_name=corvane_cable_output", "source_properties=\"device.description='CABLE Output'\""},
};

// Runs both; false when either failed (or pactl is missing).
bool makeVirtualCable();
