// Ctrl+C (and, where the system has it, a polite termination request) ends the render at the next
// block instead of killing it, so the temporary files are removed on the way out.
#pragma once

// `onStop` runs in a signal handler with the signal's number: it may only set a flag.
void catchStopSignals(void (*onStop)(int));
