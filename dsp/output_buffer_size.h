// Runs on the output device's thread; never allocates, locks or waits.
#pragma once

#include <atomic>
#include <cstdint>

// How much of the mix waits in the sound server, in periods of the mix's 480 frames. A busy or
// virtual machine stops every thread for 10 to 40 ms now and then, and the server then takes that
// much from the output at once: five periods ride out about 30 ms of such a stall, three about 20
// (on PulseAudio a 100 ms stall leaves 70 ms of silence in the cable at five, 80 at three), for
// 10 to 15 ms less latency. So the output opens with five and keeps three only where the
// machine has shown it can: after a calm stretch with no underrun, taken while the mix is quiet
// (the mics then skip the difference, a step nobody hears). An underrun at three takes five again
// at once, inside the silence the underrun made, and the next calm stretch must last twice as long.
// Like a sound server's own loopback, it settles on what the machine needs.
inline constexpr uint32_t kLeastOutputPeriods = 3;
inline constexpr uint32_t kMostOutputPeriods = 5;

struct OutputBufferSize {
    // The back end keeps such a buffer, lets it be resized while playing and tells its underruns.
    bool resizable = false;
    uint32_t periods = kMostOutputPeriods;  // what the mix wants kept
    uint32_t askedPeriods = kMostOutputPeriods;  // what the output's callback last asked the server for
    // With no underrun, before three periods are tried. Kept from one mix to the next: a machine
    // that ran dry at three still does. Tests shorten it.
    int64_t calmNeededNs = 60'000'000'000;
    float quietLevel = 0.0056f;  // the output's level (RMS) under which a step goes unheard: -45 dBFS
    int64_t calmSinceNs = 0;                // 0: not started
    int64_t lastLossSeenNs = 0;
    int64_t lastResizeNs = 0;  // its own move of the output's requests, made up for like a loss
    // For Diagnostics (relaxed).
    std::atomic<uint32_t> publishedPeriods{kMostOutputPeriods};
    std::atomic<uint64_t> underruns{0};
};

// Before a mix opens its output: five periods, nothing seen yet, not resizable until the back end
// says so.
void resetOutputBufferSize(OutputBufferSize& size);

// The periods to keep from now on, given the latest underrun the server told (0: none yet) and the
// output's level; nowNs is the request's time (0 offline: nothing changes). Underruns are counted
// wherever they're told; the periods change only where the buffer is resizable.
uint32_t nextOutputPeriods(OutputBufferSize& size, int64_t nowNs, int64_t lastLossNs, float outputLevel);
