// Drives the main window frame by frame on a real toolkit context with the real fonts, without a
// window or renderer: input goes through the toolkit's own event queue, at the places where the
// items were drawn in the frame before.
#pragma once

#include "item_probe.h"
#include "main_window.h"
#include "toolkit_context.h"
#include "toolkit_style.h"
#include "view_state.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

class WindowDriver {
public:
    explicit WindowDriver(ViewState& state, float scale = 1.0f) : toolkit(scale), view(state)
    {
        itemProbe = &probe;
        frame();
    }
    ~WindowDriver()
    {
        if (itemProbe == &probe) itemProbe = nullptr;  // a newer driver's stays
    }
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;

    void frame()
    {
        probe.items.clear();
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        drawMainWindow(view);
        ImGui::Render();
        ToolkitContext::settleTextures();
        ++frames;
    }

    // The item drawn under `name` in the last frame, or null.
    const ProbedItem* find(const std::string& name) const
    {
        for (const ProbedItem& item : probe.items) {
            if (item.name == name) return &item;
        }
        return nullptr;
    }
    bool shows(const std::string& name) const { return find(name) != nullptr; }
    bool disabled(const std::string& name) const
    {
        const ProbedItem* item = find(name);
        if (item == nullptr) ADD_FAILURE() << "no item \"" << name << "\" in this frame";
        return item != nullptr && item->disabled;
    }

    void moveTo(const ProbedItem& item)
    {
        ImGui::GetIO().AddMousePosEvent((item.min.x + item.max.x) / 2.0f, (item.min.y + item.max.y) / 2.0f);
        frame();
    }

    // A press and release on the item as the last frame drew it, then one frame for what follows
    // (a popup that opened lays itself out in its first frame).
    void click(const std::string& name)
    {
        frame();
        const ProbedItem* item = find(name);
        ASSERT_NE(item, nullptr) << "no item \"" << name << "\" in this frame";
        moveTo(*item);
        ImGui::GetIO().AddMouseButtonEvent(0, true);
        frame();
        ImGui::GetIO().AddMouseButtonEvent(0, false);
        frame();
        frame();
    }

    // Hovers every item of the current frame in turn and fails on any the toolkit found a second
    // item with the same id for.
    void expectNoIdConflicts()
    {
        frame();
        const std::vector<ProbedItem> items = probe.items;
        for (const ProbedItem& item : items) {
            // The toolkit counts the items with the hovered id in the frame after the hover and
            // reports them at the start of the next.
            moveTo(item);
            frame();
            frame();
            EXPECT_EQ(GImGui->DebugDrawIdConflictsId, 0u) << "id conflict at \"" << item.name << "\"";
        }
        ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
        frame();
    }

    ToolkitContext toolkit;
    ViewState& view;
    ItemProbe probe;
    int frames = 0;
};
