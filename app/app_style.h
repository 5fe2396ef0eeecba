// The UI toolkit's look: the two embedded Inter faces and the style with its colours, rebuilt from
// the defaults for each UI scale. Needs a current ImGui context. Main thread only.
#pragma once

struct ImFont;

extern float uiScale;         // the content scale last applied by applyStyle; UI sizes are multiplied by it
extern ImFont* regularFont;   // Inter Regular, 15 px; the default font and the one fallbacks merge into
extern ImFont* semiboldFont;  // Inter SemiBold, 15 px

// Adds Inter Regular, then Inter SemiBold, to the current context's font atlas.
void addEmbeddedFonts();

// Replaces the style with a fresh one for `scale`, so a new scale never compounds an earlier one.
void applyStyle(float scale);
