/*
 * Checks that the target may be written both before the temporary file is created and before the
 * rename, and removes on destruction whatever temporary name is still set.
 */
#include "pending_file.h"

#include <cstdio>

PendingFile::~PendingFile()
{
    if (!temporary.empty()) std::remove(temporary.c_str());
}

int PendingFile::create(const std::string& path, std::string& error)
{
    target = path;
    if (refuseWhatIsNoFile(error)) return -1;
    return createBeside(error);
}

bool PendingFile::commit(std::string& error)
{
    // Checked again: the work may have taken hours.
    return !refuseWhatIsNoFile(error) && renameOverTarget(error);
}
