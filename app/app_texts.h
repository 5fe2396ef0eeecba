// The application shell's user-facing texts.
#pragma once

namespace texts {
inline constexpr const char* kWindowOpenFailed = "Corvane couldn't open its window.";
inline constexpr const char* kOpenGlMissing = "Corvane couldn't open its window (OpenGL 3 is needed).";
inline constexpr const char* kAutoStartSucceeded = "Mixing started with your saved mics.";
inline constexpr const char* kAutoStartFailedPrefix = "Mixing didn't start: ";
inline constexpr const char* kAutoStartMicsMissing = "Mixing didn't start: the saved mics weren't found.";
inline constexpr const char* kUsage =
    "Usage: corvane [--autostart | --list-devices | --help]\n"
    "Mixes several microphones into one and plays the mix into the virtual cable \"CABLE Input\".\n"
    "  --autostart     start hidden and start mixing with the saved mics (used at login)\n"
    "  --list-devices  print the mics and the outputs, then exit\n"
    "  --help          print this text, then exit\n";
}  // namespace texts
