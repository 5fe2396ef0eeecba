// Without a window there is no message box to show: the reason goes to standard error.
#include "startup_error.h"

#include <cstdio>

void showStartupError(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}
