// `corvane --list-devices`: the back end, the mics and the outputs, as the engine lists them.
#pragma once

#include <cstdio>

struct AudioEngine;

// "Audio: " and the back end the engine runs on ("PipeWire", "PulseAudio", ...).
void printAudioBackend(std::FILE* out, const AudioEngine& engine);

// Prints the back end, then the mics, then the outputs, each with its index, name and id; 0 on success, or 1 with
// the engine's reason on `err` when the device refresh failed.
int listDevices(AudioEngine& engine, bool refreshed, std::FILE* out, std::FILE* err);
