// Where the window's interactive items were drawn in the last frame, for tests that click them
// through the toolkit's input queue. Off (a null pointer) in the program.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

struct ProbedItem {
    std::string name;  // the item's label, with "#row" for the rows' items
    ImVec2 min, max;   // screen rectangle
    bool disabled = false;
};

struct ItemProbe {
    std::vector<ProbedItem> items;  // cleared by the test before each frame
};

extern ItemProbe* itemProbe;

// Records the last submitted item under `name` when a probe is set.
void probeLastItem(std::string_view name);
void probeLastItem(std::string_view name, size_t row);
