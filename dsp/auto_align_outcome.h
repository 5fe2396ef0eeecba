// Main thread only: how the last Auto-Align run ended, as its analysis left it (analyseAutoAlign).
// The views and the renderer say it in the texts table's words (texts/engine_texts.h).
#pragma once

#include "delay_estimate.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class AutoAlignResult : uint8_t {
    none,          // no run has ended since the mix started or the alignment was cleared
    aligned,       // every mic matched mic 1; the new delays are set
    heardNothing,  // a mic's match found no window with sound on both sides
    tooQuiet,      // a mic's match failed and one of the two was under -45 dBFS
    noMatch,       // a mic's match failed though both were loud enough
    droppedOut,    // a mic stopped delivering during the recording
    micsChanged,   // fewer than two mics, or no run, by the time it was analysed
    didntFinish,   // a recording came up short
    outOfMemory,   // the analysis couldn't have its work arrays
};

struct AutoAlignOutcome {
    AutoAlignResult result = AutoAlignResult::none;
    // aligned: each mic's new delay, and the weakest match's peak and margin.
    std::vector<double> delaysMs;
    double worstPeak = 0.0;
    double worstMargin = 0.0;
    // heardNothing, tooQuiet, noMatch: the mic (counted from 1) that didn't match mic 1, and what
    // its match saw.
    size_t micNumber = 0;
    DelayEstimate match;

    bool succeeded() const { return result == AutoAlignResult::aligned; }
};
