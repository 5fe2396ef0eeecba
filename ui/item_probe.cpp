/*
 * Appends the name, screen rectangle and disabled state of ImGui's last submitted item to the
 * probe's list, when a probe is set.
 */
#include "item_probe.h"

#include <imgui_internal.h>

ItemProbe* itemProbe = nullptr;

void probeLastItem(std::string_view name)
{
    if (!itemProbe) return;
    const ImGuiLastItemData& last = GImGui->LastItemData;
    itemProbe->items.push_back(
        {std::string(name), last.Rect.Min, last.Rect.Max, (last.ItemFlags & ImGuiItemFlags_Disabled) != 0});
}

void probeLastItem(std::string_view name, size_t row)
{
    if (!itemProbe) return;
    // Row 2 of "mic" becomes "mic#2".
    probeLastItem(std::string(name) + "#" + std::to_string(row));
}
