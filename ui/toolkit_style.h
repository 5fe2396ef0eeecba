// The UI toolkit's look: the two embedded Inter faces and the style, its colours taken from the
// palette (palette.h), rebuilt from the defaults for each UI scale. Needs a current ImGui context.
// Main thread only.
#pragma once

struct ImFont;

extern float uiScale;         // the content scale last applied by applyStyle; UI sizes are multiplied by it
extern ImFont* regularFont;   // Inter Regular, 15 px; the default font and the one fallbacks merge into
extern ImFont* semiboldFont;  // Inter SemiBold, 15 px

// Adds Inter SemiBold, then Inter Regular, to the current context's font atlas; Regular is the default.
void addEmbeddedFonts();

// Replaces the style with a fresh one for `scale`, so a new scale never compounds an earlier one.
void applyStyle(float scale);
