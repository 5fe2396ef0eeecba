// How long a shown window's loop rests after a frame. The buffer swap paces the frames where the
// display has vertical sync; where it has none (a virtual X server, a driver that ignores the swap
// interval) the swap returns at once, and an unpaced loop draws as fast as the processor allows,
// taking the time that the audio threads and the sound server need.
#pragma once

#include <algorithm>

inline constexpr double kFallbackRefreshHz = 60.0;  // what a display that reports no rate gets

// Seconds to rest before the next frame, for a frame that began at `frameBegan` (seconds on the loop's
// clock). A frame that the swap already held for most of a refresh period rests no more, so a display
// with vertical sync keeps its full rate.
inline double frameRestSeconds(double frameBegan, double now, double refreshHz)
{
    const double period = 1.0 / (refreshHz > 0.0 ? refreshHz : kFallbackRefreshHz);
    return std::clamp(0.9 * period - (now - frameBegan), 0.0, period);
}
