// The audio engine's own texts (those that differ by platform are in platform_texts.h).
#pragma once

#include "sound_options.h"

namespace audio_texts {
inline constexpr char kAlreadyMixing[] = "Corvane is already mixing.";
inline constexpr char kPickAMic[] = "Pick at least one mic.";
inline constexpr char kMicGone[] = "One of the picked mics isn't there any more. Refresh and pick again.";
// The values as kBoostsDb and kLoudnessTargetsDb list them (a test holds them to the tables).
inline constexpr char kBadBoost[] = "Boost must be one of 0/5/10/15/20/25/30 dB.";
inline constexpr char kBadTarget[] = "The loudness target must be one of -14/-16/-18/-20 dBFS.";
inline constexpr char kMicStartFailed[] = "A mic couldn't be started.";
inline constexpr char kStartMixingFirst[] = "Start mixing before Auto-Align.";
inline constexpr char kNeedTwoMics[] = "Auto-Align needs two or more mics.";
inline constexpr char kAutoAlignRunning[] = "Auto-Align is already running.";

// What the engine and corvane-render say of a choice outside its allowed values; nullptr for none.
constexpr const char* soundFaultText(SoundFault fault)
{
    switch (fault) {
    case SoundFault::none: return nullptr;
    case SoundFault::boost: return kBadBoost;
    case SoundFault::loudnessTarget: return kBadTarget;
    }
    return nullptr;
}
}  // namespace audio_texts
