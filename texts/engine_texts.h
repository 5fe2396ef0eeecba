// The words of the audio engine's and the signal path's outcomes: the engine's faults, a mix that
// couldn't be prepared, how Auto-Align ended and a sound choice outside its allowed values. The
// engine and the signal path only say what happened; the views, the program's shell and the tools
// say it in these words. Those that differ by platform are in platform_texts.h.
#pragma once

#include "auto_align_outcome.h"
#include "engine_fault.h"
#include "prepare_failure.h"
#include "sound_options.h"

#include <string>

namespace engine_texts {
inline constexpr char kAlreadyMixing[] = "Corvane is already mixing.";
inline constexpr char kPickAMic[] = "Pick at least one mic.";
inline constexpr char kMicGone[] = "One of the picked mics isn't there any more. Refresh and pick again.";
// The values as kBoostsDb and kLoudnessTargetsDb list them (a test holds them to the tables).
inline constexpr char kBadBoost[] = "Boost must be one of 0/5/10/15/20/25/30 dB.";
inline constexpr char kBadTarget[] = "The loudness target must be one of -14/-16/-18/-20 dBFS.";
inline constexpr char kMicOpenFailedBefore[] = "Mic ";
inline constexpr char kMicOpenFailedAfter[] = " couldn't be opened. Is another app using it exclusively?";
inline constexpr char kMicStartFailed[] = "A mic couldn't be started.";
inline constexpr char kStartMixingFirst[] = "Start mixing before Auto-Align.";
inline constexpr char kNeedTwoMics[] = "Auto-Align needs two or more mics.";
inline constexpr char kAutoAlignRunning[] = "Auto-Align is already running.";
inline constexpr char kOutOfMemory[] = "Out of memory.";
inline constexpr char kUnexpectedFrameSize[] = "Noise removal reported an unexpected frame size.";
inline constexpr char kNoiseRemovalFailed[] = "Noise removal couldn't start.";
inline constexpr char kAlignDroppedOut[] = "Auto-Align didn't finish: a mic dropped out during it. Try again.";
inline constexpr char kAlignMicsChanged[] = "Auto-Align didn't finish: the mics changed during it.";
inline constexpr char kAlignDidntFinish[] = "Auto-Align didn't finish. Try again.";
inline constexpr char kAlignHeardNothing[] = "Auto-Align heard nothing: talk the whole time it runs.";
}  // namespace engine_texts

// nullptr for SoundFault::none.
const char* soundFaultText(SoundFault fault);
// nullptr for PrepareFailure::none.
const char* prepareFailureText(PrepareFailure failure);
// Empty for EngineFaultKind::none.
std::string engineFaultText(const EngineFault& fault);
// Empty for AutoAlignResult::none; the figures follow the words ("Aligned: mic 1 +0.50 ms mic 2
// +0.00 ms (peak 0.412, margin 3.10x)").
std::string autoAlignText(const AutoAlignOutcome& outcome);
