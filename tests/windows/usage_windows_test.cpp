// The install id under %APPDATA%, and the ping's request over WinHTTP against a local HTTPS server.
// The server runs outside Wine: with_https_server.sh starts it, makes its certificate trusted or
// not, and passes it on in the environment.
#include "hex_text.h"
#include "install_id.h"
#include "test_files.h"
#include "usage_ping.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using test_support::readFile;
using test_support::writeFile;

// An unset variable comes back as empty text, since a std::string must not be built from a null
// pointer. Callers can't tell unset from empty.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string{} : value;
}

// APPDATA pointed at a fresh folder for the test's life.
class AppDataFolder {
public:
    AppDataFolder()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process number keeps runs at the same time apart. Numbers are used again, so a
        // folder left by an earlier run is cleared first.
        folder = fs::path(temp) / ("corvane-appdata-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Copied into saved before the variable changes, because the returned pointer belongs to
        // the environment and may not outlive the change.
        const wchar_t* old = _wgetenv(L"APPDATA");
        if (old != nullptr) saved = old;
        _wputenv_s(L"APPDATA", folder.c_str());
    }
    ~AppDataFolder()
    {
        // An empty value makes _wputenv_s remove the variable, so an APPDATA that was unset before
        // is unset again.
        _wputenv_s(L"APPDATA", saved.c_str());
        // With an error code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    AppDataFolder(const AppDataFolder&) = delete;
    AppDataFolder& operator=(const AppDataFolder&) = delete;
    fs::path idFile() const { return folder / "corvane" / "analytics_install"; }

    fs::path folder;
    std::wstring saved;
};

TEST(InstallIdTest, AFirstLineOfThirtySixCharactersIsKeptAndAnythingElseReplaced)
{
    // Declared before the first call, so the id is made in the temporary folder and not among the
    // user's own settings.
    const AppDataFolder appData;
    const std::string made = loadOrCreateInstallId("corvane");
    ASSERT_EQ(made.size(), 36u);
    EXPECT_EQ(readFile(appData.idFile()), made) << "no line end";
    EXPECT_EQ(made[14], '7');
    EXPECT_NE(std::string("89ab").find(made[19]), std::string::npos);

    // Plainly no UUID: the length of the first line is what decides, not its form.
    const std::string kept(36, 'x');
    struct Case {
        const char* name;
        std::string file;
        bool replaced;
    };
    const Case cases[] = {
        {"36 characters", kept, false},
        {"36 characters and more lines", kept + "\nsecond line\n", false},
        {"35 characters", std::string(35, 'x'), true},
        {"37 characters", std::string(37, 'x'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(appData.idFile(), c.file);
        const std::string id = loadOrCreateInstallId("corvane");
        // A replaced id must be in the file as returned; a kept one must leave the file's further
        // lines untouched.
        if (c.replaced) {
            EXPECT_EQ(id.size(), 36u);
            EXPECT_EQ(readFile(appData.idFile()), id);
        } else {
            EXPECT_EQ(id, kept);
            EXPECT_EQ(readFile(appData.idFile()), c.file) << "not rewritten";
        }
    }
}

struct LocalServer {
    UsagePingTarget target;
    fs::path record;  // where the server writes the request it got
};

// The server, when with_https_server.sh runs this test with the certificate trusted or not.
std::optional<LocalServer> localServer(const char* trust)
{
    // Empty when no server was announced or when it runs in the other trust mode, so one run
    // covers at most one of the two request tests and the other is skipped.
    const std::string port = environment("CORVANE_TEST_HTTPS_PORT");
    if (port.empty() || environment("CORVANE_TEST_HTTPS_TRUST") != trust) return std::nullopt;
    LocalServer server;
    server.target.host = "localhost";
    server.target.port = std::stoi(port);
    // No certificate file is set here, unlike in the Linux fixture: whether the server is accepted
    // is up to the system's certificates.
    server.target.timeoutSeconds = 5;
    server.record = environment("CORVANE_TEST_HTTPS_RECORD");
    return server;
}

TEST(UsageRequestTest, AServerTheSystemDoesntTrustGetsNothing)
{
    const std::optional<LocalServer> server = localServer("untrusted");
    // GTEST_SKIP returns from the test, so the server is dereferenced below only when there is
    // one.
    if (!server) GTEST_SKIP() << "needs the local HTTPS server, untrusted (with_https_server.sh)";
    const AppDataFolder appData;
    usagePingAttempt(UsagePingParams{}, server->target);
    // The server writes the record when it gets a request, so no file means that none reached it.
    EXPECT_FALSE(fs::exists(server->record));
}

TEST(UsageRequestTest, SendsExactlyTheOpenEventToAServerTheSystemTrusts)
{
    const std::optional<LocalServer> server = localServer("trusted");
    if (!server) GTEST_SKIP() << "needs the local HTTPS server, trusted (with_https_server.sh)";
    const AppDataFolder appData;
    usagePingAttempt(UsagePingParams{}, server->target);
    ASSERT_TRUE(fs::exists(server->record));

    // The attempt made this id in the fresh folder; reading it back gives the value that the body
    // must contain.
    const std::string id = readFile(appData.idFile());
    ASSERT_EQ(id.size(), 36u);
    const nlohmann::json request = nlohmann::json::parse(readFile(server->record));
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/v1/analytics/corvane/event");
    std::map<std::string, std::string> headers;
    for (const auto& header : request["headers"]) headers[header[0]] = header[1];
    EXPECT_EQ(headers["User-Agent"], "corvane/1");
    EXPECT_EQ(headers["Content-Type"], "application/json");
    // The body is recorded in hex, so the whole text has to match byte for byte, with windows as
    // the platform.
    EXPECT_EQ(request["body"],
              hex("{\"type\":\"open\",\"install\":\"" + id + "\",\"platform\":\"windows\",\"version\":1}"));
}

}  // namespace
