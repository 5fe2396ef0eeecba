// The application shell's user-facing texts.
#pragma once

namespace texts {
inline constexpr const char* kWindowOpenFailed = "Corvane couldn't open its window.";
inline constexpr const char* kOpenGlMissing = "Corvane couldn't open its window (OpenGL 3 is needed).";
inline constexpr const char* kAutoStartSucceeded = "Mixing started with your saved mics.";
inline constexpr const char* kAutoStartFailedPrefix = "Mixing didn't start: ";
inline constexpr const char* kAutoStartMicsMissing = "Mixing didn't start: the saved mics weren't found.";
// A mix stopped by a lost device, waiting for its devices (named between the two parts, with ", "
// between them) and started again once they are all back.
inline constexpr const char* kWaitingForBefore = "Waiting for ";
inline constexpr const char* kWaitingForAfter = " to come back.";
inline constexpr const char* kStartingAgainSoon = "Mixing starts again in a moment.";
inline constexpr const char* kMixStartedAgain = "Mixing started again: your mics are back.";
// The tray icon: its title, tooltip and menu.
inline constexpr const char* kTrayTitle = "Corvane";
inline constexpr const char* kTrayTooltipStopped = "Corvane: stopped";
inline constexpr const char* kTrayTooltipMixing = "Corvane: mixing";
inline constexpr const char* kTrayTooltipWaitingBefore = "Corvane: waiting for ";
inline constexpr const char* kTrayTooltipStartingAgain = "Corvane: starting again";
inline constexpr const char* kTrayOpenWindow = "Open Corvane";
inline constexpr const char* kTrayQuit = "Quit";
// Standard error, when the program ends while mixing; Diagnostics' lines follow.
inline constexpr const char* kEndedWhileMixing = "Corvane ended while mixing. Diagnostics at the end:";
inline constexpr const char* kUsage =
    "Usage: corvane [--autostart | --list-devices | --version | --help]\n"
    "Mixes several microphones into one and plays the mix into the virtual cable \"CABLE Input\".\n"
    "  --autostart     start hidden and start mixing with the saved mics (used at login)\n"
    "  --list-devices  print the audio back end, the mics and the outputs, then exit\n"
    "  --version       print the version, the noise removal's processor path and the audio back end,\n"
    "                  then exit (CORVANE_AUDIO=pipewire or pulseaudio picks the back end)\n"
    "  --help          print this text, then exit\n";
// --version's second line, around the RNNoise path's name ("generic C", "SSE4.1", "AVX2").
inline constexpr const char* kNoiseRemovalPathBefore = "Noise removal: RNNoise 0.2, ";
inline constexpr const char* kNoiseRemovalPathAfter = " path";
// --version's and --list-devices' line naming the audio back end ("PipeWire", "PulseAudio", ...).
inline constexpr const char* kAudioBackendPrefix = "Audio: ";
}  // namespace texts
