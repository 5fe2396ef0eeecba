// The command line of corvane-render.
#pragma once

#include "offline_render.h"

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

// False with a message naming the bad argument.
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error);

extern const char kRenderUsage[];
