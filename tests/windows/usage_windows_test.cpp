// The install id under %APPDATA%, and the ping's request over WinHTTP against a local HTTPS server.
// The server runs outside Wine (https_server.sh starts it and passes it on in the environment); its
// certificate is trusted only once the test puts it into the user's root store.
#include "usage_ping.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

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
        folder = fs::path(temp) / ("corvane-appdata-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const wchar_t* old = _wgetenv(L"APPDATA");
        if (old != nullptr) saved = old;
        _wputenv_s(L"APPDATA", folder.c_str());
    }
    ~AppDataFolder()
    {
        _wputenv_s(L"APPDATA", saved.c_str());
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
    const AppDataFolder appData;
    const std::string made = loadOrCreateInstallId("corvane");
    ASSERT_EQ(made.size(), 36u);
    EXPECT_EQ(readFile(appData.idFile()), made) << "no line end";
    EXPECT_EQ(made[14], '7');
    EXPECT_NE(std::string("89ab").find(made[19]), std::string::npos);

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
        if (c.replaced) {
            EXPECT_EQ(id.size(), 36u);
            EXPECT_EQ(readFile(appData.idFile()), id);
        } else {
            EXPECT_EQ(id, kept);
            EXPECT_EQ(readFile(appData.idFile()), c.file) << "not rewritten";
        }
    }
}

// The certificate from the PEM file in the current user's root store, removed again at the end.
class TrustedCertificate {
public:
    explicit TrustedCertificate(const std::string& pem)
    {
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return;
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                  &size, nullptr, nullptr))
            return;
        store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (store == nullptr) return;
        added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 size, CERT_STORE_ADD_REPLACE_EXISTING, &certificate) != 0;
    }
    ~TrustedCertificate()
    {
        if (certificate != nullptr) CertDeleteCertificateFromStore(certificate);  // frees it too
        if (store != nullptr) CertCloseStore(store, 0);
    }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

    bool added = false;

private:
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT certificate = nullptr;
};

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(UsageRequestTest, SendsTheOpenEventOnlyToAServerTheSystemTrusts)
{
    const std::string port = environment("CORVANE_TEST_HTTPS_PORT");
    if (port.empty()) GTEST_SKIP() << "needs the local HTTPS server (https_server.sh)";
    const fs::path record = environment("CORVANE_TEST_HTTPS_RECORD");
    const AppDataFolder appData;
    UsagePingTarget target;
    target.host = "localhost";
    target.port = std::stoi(port);
    target.timeoutSeconds = 5;

    usagePingAttempt(UsagePingParams{}, target);
    EXPECT_FALSE(fs::exists(record)) << "the system doesn't trust the test's certificate yet";

    const TrustedCertificate trusted(readFile(environment("CORVANE_TEST_HTTPS_CERT")));
    ASSERT_TRUE(trusted.added);
    usagePingAttempt(UsagePingParams{}, target);
    ASSERT_TRUE(fs::exists(record));

    const std::string id = readFile(appData.idFile());
    ASSERT_EQ(id.size(), 36u);
    const nlohmann::json request = nlohmann::json::parse(readFile(record));
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/v1/analytics/corvane/event");
    std::map<std::string, std::string> headers;
    for (const auto& header : request["headers"]) headers[header[0]] = header[1];
    EXPECT_EQ(headers["User-Agent"], "corvane/1");
    EXPECT_EQ(headers["Content-Type"], "application/json");
    EXPECT_EQ(request["body"],
              hex("{\"type\":\"open\",\"install\":\"" + id + "\",\"platform\":\"windows\",\"version\":1}"));
}

}  // namespace
