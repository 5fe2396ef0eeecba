#include "quiet_jack.h"

// A GUI program has no console: whatever the JACK client DLL prints goes nowhere already.
void quietJackLibrary() {}
