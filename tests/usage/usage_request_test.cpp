// The request against a real local HTTPS server with a certificate made for the test.
#include "hex_text.h"
#include "test_support_posix.h"
#include "usage_ping.h"
#include "usage_post.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace test_support;

// A listening socket on a free loopback port that never accepts: connects complete, nothing answers.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = listenOnLoopback(4, port_);
    }
    ~SilentListener() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class UsageRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int code = -1;
        // Makes a self-signed certificate that serves as its own authority in localTarget. The
        // alternative name has to be localhost, as that is the host the client connects to and
        // checks. Single quotes keep a folder path with spaces in one piece for the shell.
        runProgram({"/bin/sh", "-c",
                    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                    "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
                        (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
                        "' 2>/dev/null"},
                   &code);
        // A fatal failure in SetUp skips the test body, though TearDown still runs.
        ASSERT_EQ(code, 0) << "openssl couldn't make a certificate";
    }
    void TearDown() override
    {
        // The check matters: kill with -1 signals every process the user may signal, and -1 is the
        // value before a start, after waitForServer and after a failed fork.
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
    }

    // Starts the server; returns its port.
    int startServer(const char* mode)
    {
        // The child becomes the Python server. If exec fails, _exit ends it without running the
        // exit handlers or flushing the output buffers it shares in copy with the test program.
        server_ = ::fork();
        if (server_ == 0) {
            ::execl(CORVANE_PYTHON3, CORVANE_PYTHON3, CORVANE_HTTPS_SERVER, (folder / "cert.pem").c_str(),
                    (folder / "key.pem").c_str(), (folder / "port").c_str(), record.c_str(), mode, nullptr);
            ::_exit(127);
        }
        // The port file appearing is the sign that the server is up. The wait is at most 300 times
        // 50 ms, about 15 seconds.
        for (int tries = 0; tries < 300 && !fs::exists(folder / "port"); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string port = readFile(folder / "port");
        // No port text gives -1, which the callers' ASSERT_GT(port, 0) turns into a failure.
        return port.empty() ? -1 : std::stoi(port);
    }

    // The server exits by itself after answering.
    void waitForServer()
    {
        ::waitpid(server_, nullptr, 0);
        // The process is reaped and its number may be used again, so TearDown must not signal it.
        server_ = -1;
    }

    // A target that trusts just the test's certificate and gives up after one second, which keeps
    // the stalling cases short.
    UsagePingTarget localTarget(int port) const
    {
        UsagePingTarget target;
        target.host = "localhost";
        target.port = port;
        target.caFile = (folder / "cert.pem").string();
        target.timeoutSeconds = 1;
        return target;
    }

    TempFolder folder;
    fs::path record = folder / "request.json";
    ScopedEnv configHome{"XDG_CONFIG_HOME", (folder / "config").string()};
    // A proxy from the machine's environment would take the request elsewhere.
    ScopedEnv noProxy{"NO_PROXY", "localhost,127.0.0.1"};
    // Programs differ in which spelling they read, so both are set.
    ScopedEnv noProxyLower{"no_proxy", "localhost,127.0.0.1"};
    pid_t server_ = -1;
};

TEST_F(UsageRequestTest, SendsExactlyTheOpenEventAndPrintsNothing)
{
    const int port = startServer("answer");
    ASSERT_GT(port, 0);
    const UsagePingParams params;
    CapturedOutput output;
    usagePingAttempt(params, localTarget(port));
    const std::string printed = output.text();
    // Waiting for the server to exit means it has finished with the record before the checks below
    // read it.
    waitForServer();

    // The configuration folder starts out empty, so this id was made by the attempt itself; the
    // body below must carry the same one.
    const std::string id = readFile(folder / "config" / "corvane" / "analytics_install");
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(fs::exists(record));
    const nlohmann::json request = nlohmann::json::parse(readFile(record));
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/v1/analytics/corvane/event");
    std::map<std::string, std::string> headers;
    // Each header is recorded as a name and value pair. Names are matched with their case, and a
    // repeated name would keep its last value.
    for (const auto& header : request["headers"]) headers[header[0]] = header[1];
    EXPECT_EQ(headers["User-Agent"], "corvane/1");
    EXPECT_EQ(headers["Content-Type"], "application/json");
    EXPECT_EQ(headers.count("Accept"), 0u);
    // The server records the body as hex text, so this compares it byte for byte, including the
    // order of the fields and the lack of spaces.
    EXPECT_EQ(request["body"],
              hex("{\"type\":\"open\",\"install\":\"" + id + "\",\"platform\":\"linux\",\"version\":1}"));
    EXPECT_EQ(printed, "");
}

TEST_F(UsageRequestTest, AServerTheSystemDoesntTrustGetsNothing)
{
    const int port = startServer("answer");
    ASSERT_GT(port, 0);
    UsagePingTarget target = localTarget(port);
    target.caFile.clear();  // the system's certificates, which don't include the test's own
    CapturedOutput output;
    usagePingAttempt(UsagePingParams{}, target);
    EXPECT_EQ(output.text(), "");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UsageRequestTest, AServerThatIsDownOrSilentEndsTheAttemptQuietly)
{
    int closedPort = 0;
    {
        const SilentListener reserved;
        // The listener closes at the end of this block, leaving a port number that was free a
        // moment ago and where a connection should be refused.
        closedPort = reserved.port();
    }
    const SilentListener silent;
    const int stallingPort = startServer("stall");
    ASSERT_GT(stallingPort, 0);

    struct Case {
        const char* name;
        int port;
    };
    const std::vector<Case> cases = {
        {"nothing listening", closedPort},
        {"connects but never shakes hands", silent.port()},
        {"takes the request but never answers", stallingPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedOutput output;
        // Called below usagePingAttempt, so no install id is involved and the cases differ only in
        // the port.
        postUsageEvent(localTarget(c.port), "/v1/analytics/corvane/event", "{}", "corvane/1");
        EXPECT_EQ(output.text(), "");
    }
    // Proves that the last case got past the TLS handshake, so it was the wait for an answer that
    // ended.
    EXPECT_TRUE(fs::exists(record)) << "the stalling server should have had the request";
}

}  // namespace
