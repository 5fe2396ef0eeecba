#include "virtual_cable.h"

std::vector<std::vector<std::string>> virtualCableCommands()
{
    return {
        {"pactl", "load-module", "module-null-sink", "sink_name=corvane_cable",
         "sink_properties=\"device.description='CABLE Input'\""},
        {"pactl", "load-module", "module-remap-source", "master=corvane_cable.monitor",
         "source_name=corvane_cable_output", "source_properties=\"device.description='CABLE Output'\""},
    };
}
