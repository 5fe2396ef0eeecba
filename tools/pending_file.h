// A file that appears under its name only once it is complete: everything is written to a
// temporary file beside it, renamed over the target by commit(), and removed if never committed.
#pragma once

#include <string>

class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Creates the temporary file now, so an unwritable folder shows before any long work.
    // Returns its descriptor, or -1 with a message.
    int create(const std::string& path, std::string& error);
    const std::string& temporaryPath() const { return temporary; }
    bool commit(std::string& error);

private:
    std::string target;
    std::string temporary;
};
