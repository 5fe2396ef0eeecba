// The usage ping: once right after start and then once per UTC day, one HTTPS POST that says the
// program was opened, with an anonymous install id, the platform and the version. It runs on its own
// detached thread, shares nothing with the rest of the program and is silent about every failure.
#pragma once

#include "usage_post.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct UsagePingParams {
    std::string product = "corvane";
    int32_t version = 1;
    const char* platform = kUsagePlatform;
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

// One attempt: the install id (install_id.h), then the request; nothing is sent without an id.
void usagePingAttempt(const UsagePingParams& params, const UsagePingTarget& target);

// The request body: {"type":"open","install":"<id>","platform":"<platform>","version":<version>}.
std::string usageEventBody(const std::string& installId, const UsagePingParams& params);
