// Auto-Align: the main-thread half (preparing the recordings, analysing them). The recording itself
// happens on the playback thread inside renderPlayback.
#pragma once

#include "live_mix.h"

#include <complex>
#include <cstdint>
#include <vector>

inline constexpr uint64_t kAutoAlignFrames = 288000;  // 6 s

struct DelayEstimate {
    bool found = false;
    double lagSamples = 0.0;  // how much later `other` hears the same sound than the reference
    double peak = 0.0;
    double margin = 0.0;
    uint64_t windows = 0;
    double referenceRms = 0.0;
    double otherRms = 0.0;
};

// Band-limited GCC-PHAT between two recordings of `count` samples.
DelayEstimate estimateDelay(const float* reference, const float* other, uint64_t count, uint32_t maxLag,
                            uint32_t sampleRate);

// Iterative radix-2 FFT of a power-of-two length, no scaling in either direction.
void fftInPlace(std::vector<std::complex<double>>& values, bool inverse);

// Main thread, mix running with two or more mics and no run on: gives every channel 288 000 zeros
// to record into, resets the run's fields and publishes Recording last.
// False (nothing left allocated) when the memory can't be had.
bool prepareAutoAlignRecording(LiveMix& mix);

// Main thread, after the playback thread published Recorded: measures every mic against mic 1 and,
// when all match, sets the channels' alignDelaySamples. Leaves autoAlignSucceeded and
// autoAlignMessage set either way.
void analyseAutoAlign(LiveMix& mix);

// Frees every channel's recording.
void releaseAutoAlignRecordings(LiveMix& mix);
