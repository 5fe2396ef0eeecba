// The tray icon's texts: its tooltip and its menu. The same on every system.
#pragma once

namespace tray_texts {
inline constexpr const char* kTitle = "Corvane";
inline constexpr const char* kTooltipStopped = "Corvane: stopped";
inline constexpr const char* kTooltipMixing = "Corvane: mixing";
inline constexpr const char* kOpenWindow = "Open Corvane";
inline constexpr const char* kQuit = "Quit";
}  // namespace tray_texts
