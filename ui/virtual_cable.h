// What the cable panel's main button does on this system. Main thread only.
#pragma once

// On Linux: makes the virtual cable with the sound server's own modules. True when the cable may
// now exist, so the caller looks for it at once; false when the user has to install it first.
bool provideVirtualCable();
