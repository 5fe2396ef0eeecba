// What the cable panel's main button ("Make the cable", "Get VB-Cable") does on this system. Main
// thread only.
#pragma once

// On Linux: makes the virtual cable with the sound server's own modules. On Windows: opens VB-Cable's
// download page. True when the cable may now exist, so the caller looks for it at once; false when
// the user has to install it first.
bool provideVirtualCable();
