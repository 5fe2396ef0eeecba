// What a level-meter row shows, apart from drawing it: the fitted label, the fill and marker
// geometry on the -60..0 dBFS scale, the fill colour and the readout. Plain functions, no toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The geometry shared by one group of meter rows, computed once per frame.
struct MeterLayout {
    float labelWidth = 0.0f;  // from the row's start x to the start of the bar
    float barHeight = 0.0f;
    float barWidth = 0.0f;
};

// `readoutWidth` is the width of the widest readout, which the bar leaves room for.
MeterLayout meterLayout(float availableWidth, float readoutWidth, float scale);

// The label cut between UTF-8 characters until it and "..." fit in `room`, or "..." alone when
// not even one character fits. A label that fits is returned as it is.
std::string fitLabel(std::string_view label, float room, const std::function<float(std::string_view)>& textWidth);

// The width of the level fill: 0 when nothing is drawn (at or below -60 dBFS), never narrower than
// the bar's height otherwise, so the smallest visible fill is a dot.
float levelFillWidth(float level, const MeterLayout& layout);

// The peak marker's x offset from the bar's left end, or a negative value when none is drawn.
float peakMarkerOffset(float peak, const MeterLayout& layout);

// Red from -3 dBFS, amber from -12 dBFS, green below.
uint32_t meterFillColour(float peak);

// "%.1f dB" of the peak, or "-inf dB" at and below 0.000001.
std::string peakReadout(float peak);
