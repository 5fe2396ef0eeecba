// The user-facing texts that read differently on Windows and on Linux, side by side. Every other
// text is the same on both systems and lives with the subsystem that shows it.
#pragma once

// Holds pointers to string literals, which live as long as the program: nothing to free, and the
// pointers can be kept. The entries below are filled in by position, Windows first; swapping the
// two compiles without complaint.
struct PlatformText {
    const char* windowsText;
    const char* linuxText;
};

#ifdef _WIN32
// A constant and not a macro around each text, so both versions are compiled in every build and an
// entry can't go wrong unnoticed on the other system.
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif

// Chosen at compile time when the argument is a constant. text(texts::kGetCable) is "Get VB-Cable"
// in a Windows build and "Make the cable" in any other, since everything without _WIN32 takes the
// Linux side.
constexpr const char* text(const PlatformText& t) { return kWindowsBuild ? t.windowsText : t.linuxText; }

namespace texts {
// Being inline, each entry is one object shared by all the sources that include this header.
inline constexpr PlatformText kAudioOpenFailed{
    "Windows audio couldn't be opened.", "The audio system couldn't be opened."};
inline constexpr PlatformText kDevicesNotListed{
    "Windows didn't list the audio devices.", "The audio system didn't list its devices."};
inline constexpr PlatformText kPickCableOutput{"Pick the VB-Cable output.", "Pick the CABLE output."};
// The same words as the entry above without the full stop: one is a sentence, the other a label.
// Change them together.
inline constexpr PlatformText kPickCableOutputLabel{"Pick the VB-Cable output", "Pick the CABLE output"};
inline constexpr PlatformText kCableOpenFailed{
    "The VB-Cable output couldn't be opened.", "The CABLE output couldn't be opened."};
inline constexpr PlatformText kCableStartFailed{
    "The VB-Cable output couldn't be started.", "The CABLE output couldn't be started."};
// The text doesn't say which device stopped, so it has to stay true for a mic as well as for the
// cable.
inline constexpr PlatformText kDeviceStopped{
    "A mic or the VB-Cable output stopped (unplugged?), so mixing stopped.",
    "A mic or the CABLE output stopped (unplugged?), so mixing stopped."};
inline constexpr PlatformText kInstallCableFirst{"Install VB-Cable first.", "Make the virtual cable first."};
inline constexpr PlatformText kCableSummaryFallback{"VB-Cable", "CABLE"};
inline constexpr PlatformText kCableMissing{"VB-Cable isn't installed", "The virtual cable isn't there"};
// Neighbouring literals are joined as they stand, so each piece that continues needs its own space
// at the end. The comma between the two texts matters as well: without it they would become one
// Windows text and linuxText would be null.
inline constexpr PlatformText kCableExplanation{
    "Corvane sends its mix to VB-Cable, a free virtual audio cable from VB-Audio: Windows can't make a "
    "virtual microphone without it. Install it as administrator, restart your PC, then open Corvane again.",
    "Corvane sends its mix to a virtual cable: a playback device \"CABLE Input\" whose other side, "
    "\"CABLE Output\", your call or streaming app picks as its microphone. Corvane can make it for you; "
    "it lasts until the sound server restarts."};
// The two sides promise different things: on Windows the user is led to a download, on Linux
// Corvane makes the cable itself. The explanation above has to agree with this.
inline constexpr PlatformText kGetCable{"Get VB-Cable", "Make the cable"};
inline constexpr PlatformText kCableFound{"VB-Cable found.", "Virtual cable found."};
// Only Windows mentions a restart, in line with its explanation above, which asks for one after
// installing.
inline constexpr PlatformText kCableStillMissing{
    "VB-Cable still isn't there. Restart the PC after installing it.", "The virtual cable still isn't there."};
inline constexpr PlatformText kStartAtLogin{"Start with Windows", "Start at login"};
// Only the Windows text mentions the tray; the Linux one tells the user how to get the hidden
// window back instead.
inline constexpr PlatformText kStartAtLoginTooltip{
    "Starts hidden in the tray when you sign in, and starts mixing with your saved mics.",
    "Starts hidden when you log in, and starts mixing with your saved mics. Open Corvane again to show it."};
inline constexpr PlatformText kStartAtLoginOn{
    "Corvane will start with Windows and start mixing.", "Corvane will start at login and start mixing."};
inline constexpr PlatformText kStartAtLoginOff{
    "Corvane won't start with Windows.", "Corvane won't start at login."};
inline constexpr PlatformText kStartAtLoginFailed{
    "Windows didn't accept the startup setting.", "The login setting couldn't be saved."};
inline constexpr PlatformText kAutoAlignTooQuiet{
    "Auto-Align: the mics are too quiet. Raise the boost or the Windows recording level.",
    "Auto-Align: the mics are too quiet. Raise the boost or the recording level in the sound settings."};
inline constexpr PlatformText kBoostTooltip{
    "Extra volume for a quiet mic. Raising its level in Windows' sound settings is better when you can.",
    "Extra volume for a quiet mic. Raising its level in the system's sound settings is better when you can."};
}  // namespace texts
