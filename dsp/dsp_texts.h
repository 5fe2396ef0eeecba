// The signal path's own texts: why a mix couldn't be prepared and why Auto-Align didn't align.
// (Texts that differ by platform are in platform_texts.h.)
#pragma once

namespace dsp_texts {
inline constexpr char kOutOfMemory[] = "Out of memory.";
inline constexpr char kUnexpectedFrameSize[] = "Noise removal reported an unexpected frame size.";
inline constexpr char kNoiseRemovalFailed[] = "Noise removal couldn't start.";
inline constexpr char kAlignDroppedOut[] = "Auto-Align didn't finish: a mic dropped out during it. Try again.";
inline constexpr char kAlignMicsChanged[] = "Auto-Align didn't finish: the mics changed during it.";
inline constexpr char kAlignDidntFinish[] = "Auto-Align didn't finish. Try again.";
inline constexpr char kAlignHeardNothing[] = "Auto-Align heard nothing: talk the whole time it runs.";
}  // namespace dsp_texts
