// The ping's schedule on a simulated clock, with every attempt going to a real local socket that
// counts connections and drops them, so each attempt fails as a broken server would make it.
#include "test_support_posix.h"
#include "usage_ping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace test_support;
using namespace std::chrono;

// Runs its accept loop on a thread of its own, because the test's thread is busy inside
// runUsagePing while the connections come in.
class CountingServer {
public:
    CountingServer()
    {
        fd_ = listenOnLoopback(16, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~CountingServer()
    {
        // The order matters: the thread must have left its loop before the descriptor is closed,
        // or it could poll a number that already belongs to something else.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Waiting at most 50 ms lets the loop notice stop_ soon after it is set. A timeout and
            // an error both just lead back to that check.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            // Counted before the close, so a client that has seen its connection dropped is
            // already in the count.
            ++connections_;
            ::close(client);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    // Written on one thread and read on the other, hence atomic.
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int64_t microsecondsAt(sys_days day, hours h, minutes m, seconds s)
{
    return duration_cast<microseconds>((day + h + m + s).time_since_epoch()).count();
}

TEST(UsageScheduleTest, OneAttemptAtStartAndThenOnePerUtcDayEvenWhenTheyFail)
{
    TempFolder folder;
    const ScopedEnv configHome("XDG_CONFIG_HOME", folder.path().string());
    const ScopedEnv noProxy("NO_PROXY", "127.0.0.1");
    const ScopedEnv noProxyLower("no_proxy", "127.0.0.1");
    CountingServer server;
    UsagePingTarget target;
    target.host = "127.0.0.1";
    target.port = server.port();
    target.timeoutSeconds = 2;

    // Start at 23:59:30 UTC; each turn's sleep oversleeps by 3 s, as a busy machine would.
    constexpr int kTurns = 80;
    // With sleeps of an hour, turn 0 is at 23:59:30 on 30 March and turn 1 at 00:59:33 on the
    // 31st. Turn 79 comes 79 × 3603 s after the start, at 07:03:27 on 3 April: four days on, and
    // the fifth UTC day with an attempt.
    const sys_days startDay = year{2025} / March / 30;
    int64_t now = microsecondsAt(startDay, hours(23), minutes(59), seconds(30));
    struct Turn {
        sys_days day;
        int attemptsSoFar;
    };
    std::vector<Turn> turns;
    UsagePingClock clock;
    clock.nowMicroseconds = [&] { return now; };
    // Stands in for the real sleep: it notes the day and the connections so far, then moves the
    // clock on. Returning false on the 80th turn is what ends runUsagePing.
    clock.sleepFor = [&](hours duration) {
        turns.push_back({floor<days>(sys_time<microseconds>(microseconds(now))), server.connections()});
        now += duration_cast<microseconds>(duration + seconds(3)).count();
        return turns.size() < kTurns;
    };
    runUsagePing(UsagePingParams{}, target, clock);

    ASSERT_EQ(turns.size(), size_t{kTurns});
    EXPECT_EQ(turns[0].attemptsSoFar, 1) << "at start";
    EXPECT_EQ(turns[1].attemptsSoFar, 2) << "within the first hour after midnight";
    for (size_t i = 1; i < turns.size(); ++i) {
        SCOPED_TRACE("turn " + std::to_string(i));
        // An attempt is due exactly when the UTC date has changed since the turn before.
        const int expected = turns[i].day != turns[i - 1].day ? 1 : 0;
        EXPECT_EQ(turns[i].attemptsSoFar - turns[i - 1].attemptsSoFar, expected);
    }
    EXPECT_EQ(turns.back().day, startDay + days(4));
    EXPECT_EQ(turns.back().attemptsSoFar, 5);
}

TEST(UsageScheduleTest, WithoutAHostTheIdIsStillMade)
{
    TempFolder folder;
    const ScopedEnv configHome("XDG_CONFIG_HOME", folder.path().string());
    usagePingAttempt(UsagePingParams{}, UsagePingTarget{});
    EXPECT_EQ(readFile(folder / "corvane" / "analytics_install").size(), 36u);
}

}  // namespace
