// The virtual cable the mix plays into: a playback device "CABLE Input" whose other side, "CABLE
// Output", call and streaming apps pick as their microphone. On Linux the program makes it with the
// sound server's own tool, pactl: a null sink described "CABLE Input" (an output by the "CABLE" name
// rule) and a source "CABLE Output" remapped from its monitor; it lasts until the sound server
// restarts. On Windows it is VB-Cable, a driver the user installs as administrator: the program
// can't make it.
#pragma once

#include <string>
#include <vector>

// The commands that make it, in order, each a whole argument vector with the program name first, to
// be run as it is and never through a shell; none on Windows. The quotes inside pactl's property
// lists are part of the arguments: without them PulseAudio refuses the module and PipeWire cuts the
// description at its space.
std::vector<std::vector<std::string>> virtualCableCommands();

// Runs those commands; false when one failed (or pactl is missing), and always on Windows.
bool makeVirtualCable();
