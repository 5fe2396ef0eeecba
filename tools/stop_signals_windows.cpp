#include "stop_signals.h"

#include <csignal>

// The C runtime turns Ctrl+C and Ctrl+Break in the console into SIGINT and SIGBREAK.
void catchStopSignals(void (*onStop)(int))
{
    std::signal(SIGINT, onStop);
    std::signal(SIGBREAK, onStop);
}
