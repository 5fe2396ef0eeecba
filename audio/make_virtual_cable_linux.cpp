#include "make_virtual_cable.h"

#include "command_runner.h"
#include "virtual_cable.h"

namespace {
constexpr double kPactlTimeoutSeconds = 5.0;  // a server that hangs mustn't stall the start for long
}

bool makeVirtualCable()
{
    for (const std::vector<std::string>& command : virtualCableCommands()) {
        if (!runCommand(command, kPactlTimeoutSeconds)) return false;
    }
    return true;
}
