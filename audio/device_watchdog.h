// The device-loss watchdog's rule, for both back ends: a device (or the graph's node) that has been
// silent for 0.5 s while mixing is lost, or one not heard 3 s after the start.
#pragma once

#include <cstdint>

inline constexpr int64_t kSilentDeviceNs = 500'000'000;
// A device's first callback may take long: a new null sink renders its first block about 2 s long
// until a low-latency reader connects, a waking headset or USB mic is slow to begin.
inline constexpr int64_t kFirstCallbackNs = 3'000'000'000;
// Callbacks this close to the start say nothing of a stream that flows: miniaudio fills the output's
// stream inside its start, and the server asks for the rest of its buffer at once.
inline constexpr int64_t kStartFillNs = 100'000'000;

// lastHeardNs: the device's last callback on the monotonic clock (0: none yet).
inline bool fellSilent(int64_t lastHeardNs, int64_t startedNs, int64_t nowNs)
{
    if (lastHeardNs <= startedNs + kStartFillNs) return nowNs - startedNs > kFirstCallbackNs;
    return nowNs - lastHeardNs > kSilentDeviceNs;
}
