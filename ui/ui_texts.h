// The window's own texts. Those that read differently on Windows and on Linux are in
// platform_texts.h; the engine's messages come from the engine.
#pragma once

namespace ui_texts {
// [SECTION] Header
inline constexpr char kProductName[] = "Corvane";
inline constexpr char kChipMixing[] = "Mixing";
inline constexpr char kChipStopped[] = "Stopped";

// [SECTION] Settings view
inline constexpr char kMicrophones[] = "Microphones";
inline constexpr char kPickAMic[] = "Pick a mic";
inline constexpr char kSavedMicUnplugged[] = "Saved mic (not plugged in)";
// Names the button of kRefresh by its label, so the two change together.
inline constexpr char kNoMicsFound[] = "No mics found. Plug one in, then Refresh.";
inline constexpr char kNoBoost[] = "No boost";
// A printf format for one int. The plus sign is part of the text, so 6 reads "+6 dB"; no boost has
// words of its own in kNoBoost.
inline constexpr char kBoostFormat[] = "+%d dB";
// Its drawn width also decides how much room the mic combos get, so a longer word here narrows
// them.
inline constexpr char kRemove[] = "Remove";
inline constexpr char kAddMic[] = "+ Add mic";
inline constexpr char kRefresh[] = "Refresh";
inline constexpr char kDeviceListRefreshed[] = "Device list refreshed.";
// The space at the end is needed, because the device's name is appended just as it is.
inline constexpr char kSendsTheMixTo[] = "Sends the mix to ";
inline constexpr char kOutput[] = "Output";
// The settings view uses a button's label as its ImGui ID and, as here, as the name it gives
// probeLastItem, so a new wording changes those too.
inline constexpr char kCheckAgain[] = "Check again";
inline constexpr char kBrowserDidNotOpen[] = "The browser didn't open.";
// Spaced at both ends, to follow a full sentence and lead up to an address.
inline constexpr char kCablePageAt[] = " VB-Cable's page: ";
inline constexpr char kSound[] = "Sound";
inline constexpr char kNoiseRemoval[] = "Remove background noise";
inline constexpr char kNoiseRemovalTip[] =
    "AI noise removal (RNNoise) on each mic, on this PC. It also tells Corvane who is talking.";
inline constexpr char kMixNoiseRemoval[] = "Extra noise pass on the mix";
inline constexpr char kMixNoiseRemovalTip[] =
    "Cleans what's left after the mics are mixed, and the room echo between words.";
inline constexpr char kBalanceVoices[] = "Balance voices";
inline constexpr char kBalanceVoicesTip[] =
    "Evens out quiet and loud people. Each mic learns its own talker's level over a few seconds.";
inline constexpr char kEvenLoudness[] = "Even out loudness";
inline constexpr char kEvenLoudnessTip[] = "Keeps the overall volume steady. It only adjusts while someone talks.";
// A printf format for one int. The minus sign comes from the number, so -16 reads "-16 dBFS".
inline constexpr char kTargetFormat[] = "%d dBFS";
inline constexpr char kTargetUsualFormat[] = "%d dBFS (usual)";
// Both levels are fixed text and have to be kept in step with the choices in kLoudnessTargetsDb.
inline constexpr char kTargetTip[] = "Target level: -14 is louder, -20 quieter.";
inline constexpr char kStartMixing[] = "Start mixing";
inline constexpr char kMixingStarted[] =
    "Mixing. Pick \"CABLE Output\" as the mic in your call or streaming app.";

// [SECTION] Mixing view
inline constexpr char kMicInto[] = " mic into ";
// The count goes before it and the output's name after it: 3 gives "3 mics into " and then the
// name. A count of one needs the singular kMicInto.
inline constexpr char kMicsInto[] = " mics into ";
inline constexpr char kLevels[] = "Levels";
// Ends in a space for the number that follows, as in "Mic 2".
inline constexpr char kMicNumbered[] = "Mic ";
inline constexpr char kMix[] = "Mix";
inline constexpr char kPickCableOutputHint[] =
    "In Zoom, Teams, Discord or OBS, pick \"CABLE Output\" as the microphone.";
inline constexpr char kAutoAlign[] = "Auto-Align";
inline constexpr char kKeepTalking[] = "Keep talking so every mic hears you...";
inline constexpr char kAutoAlignTip[] =
    "Lines the mics up in time, so the same voice on two mics doesn't sound hollow.";
// The 6 seconds are fixed text, so a measurement of another length needs a change here as well.
inline constexpr char kMeasuring[] = "Measuring: talk for 6 seconds so every mic hears you.";
inline constexpr char kClear[] = "Clear";
inline constexpr char kAlignmentCleared[] = "Alignment cleared.";
inline constexpr char kDelaysPrefix[] = "Delays: ";
inline constexpr char kNotAligned[] = "Not aligned";
inline constexpr char kDiagnostics[] = "Diagnostics";
// The buffer's target in force goes between the two parts: 30 ms on devices, the lead on a graph.
inline constexpr char kHealthyBefore[] = "Healthy: buffer near ";
// Begins with a space because the number stands right before it: 30 gives "Healthy: buffer near 30
// ms, drift within 200 ppm" and so on.
inline constexpr char kHealthyAfter[] = " ms, drift within 200 ppm, lost and dropped not climbing.";
inline constexpr char kAudioPrefix[] = "Audio: ";
// This and the next parts bring their own comma and space, so they can be added to a line already
// begun without a separator.
inline constexpr char kCyclesOf[] = ", cycles of ";
inline constexpr char kRealtime[] = ", real-time";
inline constexpr char kNotRealtime[] =
    ", not real-time: a busy machine may break the sound up (see man corvane, \"Real-time\")";
// The graph's rate, while it isn't the mix's, goes between the two parts of each.
inline constexpr char kOffRateBefore[] = ", at ";
// With a rate of 44100 the two parts read ", at 44100 Hz: not mixed".
inline constexpr char kOffRateAfter[] = " Hz: not mixed";
inline constexpr char kSilentAtRateBefore[] = "The sound server runs at ";
// 48000 is written out twice here and doesn't follow the engine, so a different mix rate means
// editing this text.
inline constexpr char kSilentAtRateAfter[] =
    " Hz, and Corvane mixes at 48000 Hz only: the cable stays silent until the server runs at 48000 Hz again.";
inline constexpr char kStopMixing[] = "Stop mixing";
inline constexpr char kMixingStopped[] = "Mixing stopped.";
// Recording the session: each mic's track and the mix, into a folder of its own.
inline constexpr char kRecord[] = "Record";
inline constexpr char kStopRecording[] = "Stop recording";
inline constexpr char kOpenFolder[] = "Open folder";
// Adjacent literals are joined with nothing between them; the space that ends the first keeps
// "folder," and "with" apart.
inline constexpr char kRecordTip[] =
    "Writes each mic's track as the mix used it and the mix itself into a new folder in your music folder, "
    "with session.json, whose corvane-render command renders the tracks again.";
inline constexpr char kRecordingPrefix[] = "Recording ";   // then the time, kIntoFolder and the folder
inline constexpr char kRecordedPrefix[] = "Recorded ";
// Carries the space on both sides, so neither the time before it nor the folder after it has to.
inline constexpr char kIntoFolder[] = " into ";
inline constexpr char kRecordingStarted[] = "Recording.";
inline constexpr char kRecordingSaved[] = "Recording saved.";
// Each cause of an early stop has its own text, as what the user can do differs: free some space,
// use a faster disk or look at the folder.
inline constexpr char kRecordingStoppedDiskFull[] = "Recording stopped: the disk is full.";
inline constexpr char kRecordingStoppedDiskSlow[] = "Recording stopped: the disk couldn't keep up.";
inline constexpr char kRecordingStoppedWriteFailed[] = "Recording stopped: the files couldn't be written.";
inline constexpr char kRecordingFolderFailed[] = "Recording didn't start: its folder couldn't be made.";
inline constexpr char kRecordingNoMusicFolder[] = "Recording didn't start: there is no music folder.";
inline constexpr char kFolderDidNotOpen[] = "The folder couldn't be opened.";
// Silence has an amplitude of 0, whose decibel value is minus infinity, so it gets a fixed text in
// place of a formatted number.
inline constexpr char kMinusInfDb[] = "-inf dB";

// [SECTION] Footer and About
inline constexpr char kAbout[] = "About";
inline constexpr char kQuit[] = "Quit";
inline constexpr char kAboutTitle[] = "About Corvane";
// Unfinished by itself: it needs a name after "from " to make a sentence.
inline constexpr char kTagline[] = "Several microphones as one. Free, from ";
inline constexpr char kCredits[] = "Credits";
inline constexpr char kClose[] = "Close";
}  // namespace ui_texts
