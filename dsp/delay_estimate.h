// Main thread only (Auto-Align analysis): allocates its work arrays.
#pragma once

#include <cstdint>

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
