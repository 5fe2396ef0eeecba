// When the shown window draws a frame. A frame costs little on a GPU and a lot under software OpenGL,
// and a utility at rest should cost next to nothing (a laptop's battery pays for every frame), so the
// window draws only when something changed: window events (input, a resize, an expose), what the
// loop sees of the view (shown again, the status line, the mix started or stopped, new device
// names), or a layout that moved in the last frame. After each change it keeps drawing for a moment
// at the display's rate, so the toolkit settles (hover, popups opening, the modal's dimming). While a
// mix runs it draws at a steady 25 frames a second for the meters. Between frames the loop waits for
// events.
//
// The buffer swap paces the settling frames where the display has vertical sync; where it has none (a
// virtual X server, a driver that ignores the swap interval) the swap returns at once, and the rest
// before the next frame keeps them to the display's rate instead of as fast as the processor allows.
#pragma once

#include <algorithm>

inline constexpr double kFallbackRefreshHz = 60.0;  // what a display that reports no rate gets
// Covers the toolkit's hover delays (a tooltip waits up to 0.4 s for a still pointer) and the modal's
// dimming.
inline constexpr double kSettleSeconds = 0.5;
// Meters need a steady rate, not a fast one: video's 25 frames a second reads as smooth motion, and
// under software OpenGL each frame costs more than the three mics' noise removal together.
inline constexpr double kMeterFrameSeconds = 1.0 / 25.0;

// What the loop can see of the window's content without drawing it.
struct ShownState {
    bool visible = false;
    bool mixing = false;
    bool statusShown = false;
    double statusSetTime = 0.0;  // every new status line has its own
    bool deviceNamesChanged = false;
    bool operator==(const ShownState&) const = default;
};

struct FramePacer {
    ShownState shown;              // as the last turn saw it
    double lastFrameBegan = -1e9;  // seconds on the loop's clock
    double settleUntil = -1e9;     // frames at the display's rate until then
};

// Seconds to rest before the next frame, for a frame that began at `frameBegan` (seconds on the loop's
// clock). A frame that the swap already held for most of a refresh period rests no more, so a display
// with vertical sync keeps its full rate.
inline double frameRestSeconds(double frameBegan, double now, double refreshHz)
{
    const double period = 1.0 / (refreshHz > 0.0 ? refreshHz : kFallbackRefreshHz);
    return std::clamp(0.9 * period - (now - frameBegan), 0.0, period);
}

// Once a turn, before the frame: `changed` says window events arrived or a frame asked for another.
inline void noteTurn(FramePacer& pacer, const ShownState& shown, bool changed, double now)
{
    if (changed || !(shown == pacer.shown)) pacer.settleUntil = std::max(pacer.settleUntil, now + kSettleSeconds);
    pacer.shown = shown;
}

// Seconds from `now` until the next frame is due: 0 for now, `idleSeconds` (the longest the loop may
// wait for events) when none is due before then.
inline double secondsToNextFrame(const FramePacer& pacer, double now, double refreshHz, double idleSeconds)
{
    if (!pacer.shown.visible) return idleSeconds;
    double rest = idleSeconds;
    if (pacer.settleUntil > pacer.lastFrameBegan)
        rest = std::min(rest, frameRestSeconds(pacer.lastFrameBegan, now, refreshHz));
    if (pacer.shown.mixing)
        rest = std::min(rest, std::clamp(kMeterFrameSeconds - (now - pacer.lastFrameBegan), 0.0, kMeterFrameSeconds));
    return rest;
}
