// The command line of corvane-render.
#pragma once

#include "offline_render.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct RenderOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::string report;  // CSV, or JSON when it ends in ".json"
    bool pcm16 = false;
    bool help = false;
    bool version = false;
    RenderSettings settings;
};

// False with a message naming the bad argument. Whatever no option changes keeps the program's
// defaults (RenderSettings), and settings.mics holds one entry per track.
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error);

// The usage; its allowed values and defaults are those of sound_options.h (a test holds them there).
extern const char kRenderUsage[];

// "0, 5, 10 or 15": how the usage and the messages list allowed values.
std::string listInWords(std::span<const int32_t> values);
