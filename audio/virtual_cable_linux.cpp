#include "virtual_cable.h"

#include "command_runner_linux.h"

namespace {
constexpr double kPactlTimeoutSeconds = 5.0;  // a server that hangs mustn't stall the start for long
}

std::vector<std::vector<std::string>> virtualCableCommands()
{
    return {
        // The engine's own rate, channels and format, so nothing is resampled or remixed between the
        // mix and the call app: PipeWire makes both sides stereo by default, and a mono reader then
        // hears the mix 3 dB louder, its limited peaks over full scale.
        {"pactl", "load-module", "module-null-sink", "sink_name=corvane_cable", "rate=48000", "channels=1",
         "format=float32le", "sink_properties=\"device.description='CABLE Input'\""},
        {"pactl", "load-module", "module-remap-source", "master=corvane_cable.monitor",
         "source_name=corvane_cable_output", "channels=1",
         "source_properties=\"device.description='CABLE Output'\""},
    };
}

bool makeVirtualCable()
{
    for (const std::vector<std::string>& command : virtualCableCommands()) {
        if (!runCommand(command, kPactlTimeoutSeconds)) return false;
    }
    return true;
}
