// The tray icon's menu over com.canonical.dbusmenu: "Open Corvane", a separator and "Quit".
#pragma once

#include <cstdint>

struct sd_bus;
struct TrayRequests;

inline constexpr const char* kTrayMenuPath = "/MenuBar";

// Menu item ids. The protocol gives id 0 to the menu's root, so the separator takes the next free id.
inline constexpr int32_t kMenuRootId = 0;
inline constexpr int32_t kMenuOpenWindowId = 1;
inline constexpr int32_t kMenuQuitId = 2;
inline constexpr int32_t kMenuSeparatorId = 3;

// Serves the menu at kTrayMenuPath on `bus` for as long as the connection lives; a click on an entry
// lands in `requests`. A negative errno when it couldn't be added.
int addTrayMenu(sd_bus* bus, TrayRequests* requests);
