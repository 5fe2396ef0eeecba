#include "virtual_cable.h"

// VB-Cable is a driver the user installs as administrator; the program can't make it.
std::vector<std::vector<std::string>> virtualCableCommands()
{
    return {};
}

bool makeVirtualCable()
{
    return false;
}
