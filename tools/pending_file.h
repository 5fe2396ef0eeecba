// A file that appears under its name only once it is complete, and replaces only a regular file:
// a folder, a device or a named pipe under that name is refused, before the work and again at the
// end. On Linux the file has no name at all until commit() (an unnamed file in the target's
// folder), so not even a killed process leaves a half-written file behind; elsewhere, or where the
// file system has no unnamed files, it is a temporary file beside the target, removed if never
// committed.
#pragma once

#include <string>

class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Creates the file now, so an unwritable folder shows before any long work. Returns a
    // descriptor open for writing, the caller's to close before commit(), or -1 with a message.
    int create(const std::string& path, std::string& error);
    bool commit(std::string& error);

private:
    // [SECTION] Shared by each system's create and commit
    bool refuseWhatIsNoFile(std::string& error) const;
    int createBeside(std::string& error);  // the temporary file beside the target
    bool renameOverTarget(std::string& error);
    std::string folderNotWritable() const;

    std::string target;
    std::string temporary;  // the temporary file's name, once it has one
    int unnamed = -1;       // Linux: the unnamed file, until commit() names it
};
