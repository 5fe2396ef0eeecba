// Runs a program with a fixed argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

// argv[0] is looked up on PATH. True when it ran and exited with 0 within `timeoutSeconds`; one
// that runs longer is killed. Its output is discarded.
bool runCommand(const std::vector<std::string>& argv, double timeoutSeconds);
