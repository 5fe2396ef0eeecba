// The program's own widgets, for what the toolkit has no widget for: the logo, the state chip, the
// accent button, section headings and level-meter rows. Each draws inside the current window and
// keeps nothing between frames.
#pragma once

#include "level_meter_logic.h"

#include <imgui.h>

#include <cstdint>

// The microphone logo on its rounded square, `size` pixels wide; reserves no layout space.
void drawLogo(ImVec2 origin, float size);

// A pill with a dot and a word, right-aligned on `rightX`; reserves no layout space.
void drawStateChip(const char* label, uint32_t accent, uint32_t fill, float rightX, float topY);

// An accent-coloured button; a size of 0 keeps the natural size. Put it in a disabled block to
// disable it.
bool primaryButton(const char* label, ImVec2 size = ImVec2(0, 0));

void sectionHeading(const char* text);

// One row: talking dot, fitted label, bar with fill and peak marker, readout.
void drawLevelMeter(const MeterLayout& layout, const char* label, float level, float peak, bool talking);
