// The virtual cable on Linux: a null sink described "CABLE Input" (an output by the "CABLE" name
// rule) and a source "CABLE Output" remapped from its monitor, which call and streaming apps pick as
// their microphone. It lasts until the sound server restarts.
#pragma once

#include <string>
#include <vector>

// The two pactl commands that make it, in order, each a whole argument vector with the program
// name first, to be run as it is and never through a shell. The quotes inside the property lists
// are part of the arguments: without them PulseAudio refuses the module and PipeWire cuts the
// description at its space.
std::vector<std::vector<std::string>> virtualCableCommands();
