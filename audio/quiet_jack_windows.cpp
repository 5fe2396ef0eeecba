#include "quiet_jack.h"

// The JACK client library for Windows prints nothing where the program can be seen: nothing to quiet.
void quietJackLibrary() {}
