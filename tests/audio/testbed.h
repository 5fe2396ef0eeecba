// Reaching the test bed's sound server from a test (see scripts/testbed.sh).
#pragma once

#include <string>

namespace testbed {

// Runs a shell command with the test bed's PULSE_SERVER; returns its standard output.
std::string run(const std::string& command, int* exitCode = nullptr);

// Loads a module with pactl; returns its index, or -1.
int loadModule(const std::string& nameAndArguments);
void unloadModule(int index);

// Stops the server and starts a new one with the same devices and socket.
bool restartServer();

// Whether the tests run against a test bed at all.
bool available();

}  // namespace testbed
