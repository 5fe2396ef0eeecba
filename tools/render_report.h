// The per-block report of corvane-render, streamed as CSV or JSON into a temporary file that is
// renamed into place when complete.
#pragma once

#include "offline_render.h"
#include "pending_file.h"

#include <cstdio>
#include <string>

class RenderReport {
public:
    RenderReport() = default;
    RenderReport(const RenderReport&) = delete;
    RenderReport& operator=(const RenderReport&) = delete;
    ~RenderReport();

    // JSON when the path ends in ".json", else CSV.
    bool open(const std::string& path, size_t micCount, std::string& error);
    void add(const BlockReport& block);
    bool finish(std::string& error);  // completes and closes the temporary file
    bool commit(std::string& error);  // then gives it its name; nothing to do when never opened

private:
    PendingFile pending;
    std::FILE* file = nullptr;
    bool isOpen = false;
    bool json = false;
    bool first = true;
};
