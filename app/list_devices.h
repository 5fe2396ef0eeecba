// `corvane --list-devices`: the mics and the outputs, as the engine lists them.
#pragma once

#include <cstdio>

struct AudioEngine;

// Prints the mics, then the outputs, each with its index, name and id; 0 on success, or 1 with
// the engine's reason on `err` when the device refresh failed.
int listDevices(AudioEngine& engine, bool refreshed, std::FILE* out, std::FILE* err);
