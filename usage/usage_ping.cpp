/*
 * Tries to send one small event per UTC day from a detached background thread. startUsagePing
 * gives runUsagePing the system clock; its loop wakes about hourly and calls usagePingAttempt when
 * the day number has changed. Because the clock is passed in, the loop can also run on another
 * time source and end when sleepFor returns false.
 */
#include "usage_ping.h"

#include "install_id.h"

#include <chrono>
#include <system_error>
#include <thread>

UsagePingTarget usagePingTargetOfBuild()
{
    UsagePingTarget target;
    target.host = CORVANE_USAGE_HOST;
    return target;
}

int64_t utcDay(int64_t microsecondsSinceEpoch)
{
    constexpr int64_t kMicrosecondsPerHour = 3'600'000'000;
    // Integer division drops the part day: 25 hours give day 1.
    return microsecondsSinceEpoch / kMicrosecondsPerHour / 24;
}

std::string usageEventBody(const std::string& installId, const UsagePingParams& params)
{
    return std::string("{\"type\":\"open\",\"install\":\"") + installId + "\",\"platform\":\"" + params.platform +
           "\",\"version\":" + std::to_string(params.version) + "}";
}

void usagePingAttempt(const UsagePingParams& params, const UsagePingTarget& target)
{
    const std::string id = loadOrCreateInstallId(params.product);
    if (id.empty()) return;
    postUsageEvent(target, "/v1/analytics/" + params.product + "/event", usageEventBody(id, params),
                   params.product + "/" + std::to_string(params.version));
}

void runUsagePing(const UsagePingParams& params, const UsagePingTarget& target, const UsagePingClock& clock)
{
    // Differs from today's number, so the first pass makes an attempt at once.
    int64_t lastDay = -1;
    for (;;) {
        const int64_t day = utcDay(clock.nowMicroseconds());
        if (day != lastDay) {
            // An exception leaving the thread's function would end the whole program.
            try {
                usagePingAttempt(params, target);
            } catch (...) {
                // The day counts as done all the same.
            }
        }
        if (!clock.sleepFor(std::chrono::hours(1))) return;
        lastDay = day;
    }
}

void startUsagePing(const UsagePingParams& params)
{
    UsagePingClock clock;
    clock.nowMicroseconds = [] {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    };
    clock.sleepFor = [](std::chrono::hours duration) {
        std::this_thread::sleep_for(duration);
        return true;
    };
    // The thread gets its own copy of params. If it can't be started, the program goes on without
    // the ping.
    try {
        // The thread ends with the process, even in the middle of a request.
        std::thread(runUsagePing, params, usagePingTargetOfBuild(), std::move(clock)).detach();
    } catch (const std::system_error&) {
    }
}
