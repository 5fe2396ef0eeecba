#include "level_meter_logic.h"

#include "palette.h"
#include "ui_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr float kLabelColumn = 150.0f;
constexpr float kBarHeight = 10.0f;
constexpr float kReadoutGap = 20.0f;
constexpr float kMinBarWidth = 80.0f;
constexpr float kLabelInset = 22.0f;  // the talking dot's column and a gap before the bar

constexpr float kScaleFloor = 0.001f;  // -60 dBFS, the meter's left end
constexpr float kRedFrom = 0.7079f;    // -3 dBFS
constexpr float kAmberFrom = 0.2512f;  // -12 dBFS
constexpr float kSilent = 0.000001f;

constexpr std::string_view kEllipsis = "...";

// Position on the -60..0 dBFS scale, capped at 1. Compared on the amplitude so that exactly
// -60 dBFS lands at 0 whatever rounding log10 does.
float scaleFraction(float amplitude)
{
    // Written as a negation so that NaN also gives 0.
    if (!(amplitude > kScaleFloor)) return 0.0f;
    // An amplitude of 0.1 is -20 dB, which lands at 40/60, about 0.67 of the bar.
    const double fraction = (20.0 * std::log10(static_cast<double>(amplitude)) + 60.0) / 60.0;
    return static_cast<float>(std::min(fraction, 1.0));
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

MeterLayout meterLayout(float availableWidth, float readoutWidth, float scale)
{
    MeterLayout layout;
    layout.labelWidth = kLabelColumn * scale;
    layout.barHeight = kBarHeight * scale;
    // With 600 available, a 60 wide readout and scale 1, the bar gets 600 - 150 - 60 - 20 = 370. A
    // narrow window stops at 80, even if the row then overflows.
    layout.barWidth =
        std::max(availableWidth - kLabelColumn * scale - readoutWidth - kReadoutGap * scale, kMinBarWidth * scale);
    return layout;
}

std::string fitLabel(std::string_view label, float room, const std::function<float(std::string_view)>& textWidth)
{
    if (textWidth(label) <= room) return std::string(label);
    std::string cut(label);
    // Each pass removes at least one byte, so the loop ends even when the room is zero or
    // negative.
    while (!cut.empty()) {
        if (textWidth(cut + std::string(kEllipsis)) <= room) break;
        // Drop one whole character: continuation bytes, then the byte that starts it.
        while (!cut.empty() && isContinuationByte(cut.back())) cut.pop_back();
        if (!cut.empty()) cut.pop_back();
    }
    return cut + std::string(kEllipsis);
}

float levelFillWidth(float level, const MeterLayout& layout)
{
    const float fraction = scaleFraction(level);
    if (fraction <= 0.0f) return 0.0f;
    // On a 300 wide bar a fraction of 0.01 would be 3; it is raised to the bar's height.
    return std::max(layout.barHeight, fraction * layout.barWidth);
}

float peakMarkerOffset(float peak, const MeterLayout& layout)
{
    const float fraction = scaleFraction(peak);
    if (fraction <= 0.0f) return -1.0f;
    return fraction * layout.barWidth;
}

uint32_t meterFillColour(float peak)
{
    if (peak >= kRedFrom) return palette::kRed;
    if (peak >= kAmberFrom) return palette::kAmber;
    return palette::kGreen;
}

std::string peakReadout(float peak)
{
    // Catches zero, where log10 has no finite value, and NaN.
    if (!(peak > kSilent)) return ui_texts::kMinusInfDb;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}
