// Making the virtual cable with the sound server's own tool, pactl: a sink "CABLE Input" and a
// source "CABLE Output" on its monitor. It lasts until the sound server restarts.
#pragma once

// Runs both pactl calls; false when either failed (or pactl is missing).
bool makeVirtualCable();
