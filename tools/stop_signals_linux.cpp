/*
 * Installs one handler for SIGINT and SIGTERM through sigaction, without SA_RESTART.
 */
#include "stop_signals.h"

#include <csignal>

void catchStopSignals(void (*onStop)(int))
{
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
