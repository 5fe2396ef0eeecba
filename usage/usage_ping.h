// The usage ping: once right after start and then once per UTC day, one HTTPS POST that says the
// program was opened, with an anonymous install id, the platform and the version. It runs on its own
// detached thread, shares nothing with the rest of the program and is silent about every failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

extern const char* const kUsagePlatform;  // "linux" on Linux, "windows" on Windows

struct UsagePingParams {
    std::string product = "corvane";
    int32_t version = 1;
    const char* platform = kUsagePlatform;
};

// Where a request goes. The program uses usagePingTargetOfBuild(); tests aim at a local server.
struct UsagePingTarget {
    std::string host;          // empty: no request at all
    int port = 443;
    std::string caFile;        // certificates to trust; empty: the system's (always the system's on Windows)
    long timeoutSeconds = 10;  // for resolving and connecting, and for each stall while sending or receiving
};

// The build's host (CMake cache variable CORVANE_USAGE_HOST), port 443, the system's certificates.
UsagePingTarget usagePingTargetOfBuild();

// The thread's clock and sleep. sleepFor returns false to end the loop, which only tests do.
struct UsagePingClock {
    std::function<int64_t()> nowMicroseconds;  // since 1970-01-01 00:00 UTC
    std::function<bool(std::chrono::hours)> sleepFor;
};

// Starts the detached thread with a copy of `params`, the build's target and the system clock. A
// thread that can't be started means no ping in this run.
void startUsagePing(const UsagePingParams& params);

// The thread's loop: an attempt whenever the UTC day differs from the last turn's, then an hour's
// sleep. A failed attempt isn't repeated the same day.
void runUsagePing(const UsagePingParams& params, const UsagePingTarget& target, const UsagePingClock& clock);

// Whole days since 1970-01-01 UTC.
int64_t utcDay(int64_t microsecondsSinceEpoch);

// One attempt: the install id, then the request; nothing is sent without an id.
void usagePingAttempt(const UsagePingParams& params, const UsagePingTarget& target);

// The 36-character id kept in the configuration folder's <product>/analytics_install (on Windows
// %APPDATA%\<product>\analytics_install). A first line
// of exactly 36 characters is used as it is; otherwise a new version 7 UUID is made and stored.
// Empty when there is no such folder (APPDATA unset) or no secure random source.
std::string loadOrCreateInstallId(const std::string& product);

// A new version 7 UUID: 48 bits of Unix time in milliseconds, then random bits from one call of
// `secureRandom32` per byte, with the version and variant fields set. Empty when a draw fails.
std::string makeInstallId(bool (*secureRandom32)(uint32_t& value));

// The request body: {"type":"open","install":"<id>","platform":"<platform>","version":<version>}.
std::string usageEventBody(const std::string& installId, const UsagePingParams& params);

// One POST of `body` to `path` with the user agent and "Content-Type: application/json"; the
// response is ignored and every failure is silent.
void postUsageEvent(const UsagePingTarget& target, const std::string& path, const std::string& body,
                    const std::string& userAgent);
