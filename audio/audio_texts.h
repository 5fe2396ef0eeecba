// The audio engine's own texts (those that differ by platform are in platform_texts.h).
#pragma once

namespace audio_texts {
// Startup and Auto-Align put these into the engine's errorText, where an empty string means
// success, so none may be empty.
inline constexpr char kAlreadyMixing[] = "Corvane is already mixing.";
inline constexpr char kPickAMic[] = "Pick at least one mic.";
// Chosen on any length mismatch between boosts and mics, so too many boosts get it too.
inline constexpr char kBoostCount[] = "Every mic needs a boost setting.";
inline constexpr char kMicGone[] = "One of the picked mics isn't there any more. Refresh and pick again.";
// Spelled out by hand, so it must change together with isAllowedBoostDb.
inline constexpr char kBadBoost[] = "Boost must be one of 0/5/10/15/20/25/30 dB.";
inline constexpr char kBadTarget[] = "The loudness target must be one of -14/-16/-18/-20 dBFS.";
inline constexpr char kMicStartFailed[] = "A mic couldn't be started.";
inline constexpr char kStartMixingFirst[] = "Start mixing before Auto-Align.";
inline constexpr char kNeedTwoMics[] = "Auto-Align needs two or more mics.";
inline constexpr char kAutoAlignRunning[] = "Auto-Align is already running.";
}  // namespace audio_texts
