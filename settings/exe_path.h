// The full path of the running executable.
#pragma once

#include <string>

// UTF-8 (on Linux, the bytes the kernel reports; on Windows, converted from UTF-16); empty when the
// system won't say.
std::string exePath();
