#include "pending_file.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

PendingFile::~PendingFile()
{
    if (!temporary.empty()) std::remove(temporary.c_str());
}

int PendingFile::create(const std::string& path, std::string& error)
{
    target = path;
    temporary = path + ".partial-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        temporary.clear();
        error = "Can't write " + path + ": its folder isn't writable.";
        return -1;
    }
    fchmod(fd, 0644);  // mkstemp's 0600 would hide the result from the user's other programs
    return fd;
}

bool PendingFile::commit(std::string& error)
{
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = "Can't write " + target + ".";
        return false;
    }
    temporary.clear();
    return true;
}
