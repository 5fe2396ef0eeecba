// Prints exePath(), so a test can run a copy of this program from any folder.
#include "exe_path.h"

#include <cstdio>

int main()
{
    std::fputs(exePath().c_str(), stdout);
    return 0;
}
