// The usage ping's request as each system sends it: through libcurl on Linux, through WinHTTP on
// Windows, with the platform its body names.
#pragma once

#include <string>

extern const char* const kUsagePlatform;  // "linux" on Linux, "windows" on Windows

// Where a request goes. The program uses usagePingTargetOfBuild(); tests aim at a local server.
struct UsagePingTarget {
    std::string host;          // empty: no request at all
    int port = 443;
    std::string caFile;        // certificates to trust; empty: the system's (always the system's on Windows)
    long timeoutSeconds = 10;  // for resolving and connecting, and for each stall while sending or receiving
};

// One POST of `body` to `path` with the user agent and "Content-Type: application/json"; the
// response is ignored and every failure is silent.
void postUsageEvent(const UsagePingTarget& target, const std::string& path, const std::string& body,
                    const std::string& userAgent);
