// A toolkit (Dear ImGui) context with the program's fonts and style, the size of the window at its
// opening and no window or renderer: views drawn frame by frame, as the tests see them.
#pragma once

#include "toolkit_style.h"

#include <imgui.h>

class ToolkitContext {
public:
    explicit ToolkitContext(float scale = 1.0f) : context(ImGui::CreateContext())
    {
        ImGui::SetCurrentContext(context);  // made current only where there was none
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        // Glyphs are baked on demand only for a renderer that takes new textures; settleTextures
        // plays that renderer's part.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        io.ConfigDebugHighlightIdConflicts = true;
        io.DisplaySize = ImVec2(580.0f * scale, 660.0f * scale);
        addEmbeddedFonts();
        applyStyle(scale);
    }
    ~ToolkitContext() { ImGui::DestroyContext(context); }  // leaves a newer one current
    ToolkitContext(const ToolkitContext&) = delete;
    ToolkitContext& operator=(const ToolkitContext&) = delete;

    // What a renderer does with the atlas's texture requests, minus the upload.
    static void settleTextures()
    {
        for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
            if (texture->Status == ImTextureStatus_WantCreate) texture->SetTexID(static_cast<ImTextureID>(1));
            if (texture->Status == ImTextureStatus_WantCreate || texture->Status == ImTextureStatus_WantUpdates)
                texture->SetStatus(ImTextureStatus_OK);
            if (texture->Status == ImTextureStatus_WantDestroy) {
                texture->SetTexID(ImTextureID_Invalid);
                texture->SetStatus(ImTextureStatus_Destroyed);
            }
        }
    }

private:
    ImGuiContext* context;
};
