// What the cable panel's main button ("Make the cable", "Get VB-Cable") does on this system. Main
// thread only.
#pragma once

#include <string>

struct CableOffer {
    bool lookAgain = false;  // the cable may exist now: the caller looks for it at once
    std::string problem;     // for the status line, as an error; empty when all went as it should
};

// On Linux: makes the virtual cable with the sound server's own modules. On Windows: opens VB-Cable's
// download page; the user installs it first, and where no browser opens, the address is in the problem
// for them to type.
CableOffer provideVirtualCable();

// Windows: opens a web address in the default browser; false when nothing opened. Replaceable by tests
// (a browser that won't open can't be had on demand).
extern bool (*openWebAddress)(const char* address);
