// Auto-Align: the main-thread half (preparing the recordings, analysing them). The recording itself
// happens on the playback thread inside renderPlayback.
#pragma once

#include "live_mix.h"

#include <cstdint>

inline constexpr uint64_t kAutoAlignFrames = 288000;  // 6 s

// Main thread, mix running with two or more mics and no run on: gives every channel 288 000 zeros
// to record into, resets the run's fields and publishes Recording last.
// False (nothing left allocated) when the memory can't be had.
bool prepareAutoAlignRecording(LiveMix& mix);

// Main thread, after the playback thread published Recorded: measures every mic against mic 1 and,
// when all match, sets the channels' alignDelaySamples. Leaves autoAlign.outcome set either way.
void analyseAutoAlign(LiveMix& mix);

// Frees every channel's recording.
void releaseAutoAlignRecordings(LiveMix& mix);
