// Prints exePath(), so a test can run a copy of this program from any folder. With an argument it
// first does to its own file what an upgrade or an uninstall does to a running program:
//   replace       a new executable takes its place
//   replace-data  a file that can't run takes its place
//   remove        it is deleted
#include "exe_path.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const fs::path self = argv[0];
    const char* change = argc > 1 ? argv[1] : "";
    if (std::strcmp(change, "replace") == 0 || std::strcmp(change, "replace-data") == 0) {
        fs::path incoming = self;
        incoming += ".new";
        fs::copy_file(self, incoming);
        if (std::strcmp(change, "replace-data") == 0) {
            fs::permissions(incoming, fs::perms::owner_read | fs::perms::owner_write);
        }
        fs::rename(incoming, self);
    } else if (std::strcmp(change, "remove") == 0) {
        fs::remove(self);
    }
    std::fputs(exePath().c_str(), stdout);
    return 0;
}
