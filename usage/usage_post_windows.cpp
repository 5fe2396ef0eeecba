// One POST over WinHTTP, TLS verified against the system's certificate store.
#include "usage_post.h"

#include <windows.h>
#include <winhttp.h>

const char* const kUsagePlatform = "windows";

namespace {

// ASCII only: the path and the user agent are built from fixed pieces.
std::wstring widenAscii(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

struct InternetHandle {
    HINTERNET handle;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle()
    {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
};

}  // namespace

// The target's caFile isn't used here: WinHTTP trusts what the system's store trusts.
void postUsageEvent(const UsagePingTarget& target, const std::string& path, const std::string& body,
                    const std::string& userAgent)
{
    if (target.host.empty()) return;
    const InternetHandle session(WinHttpOpen(widenAscii(userAgent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.handle == nullptr) return;
    const int timeoutMs = static_cast<int>(target.timeoutSeconds * 1000);
    if (!WinHttpSetTimeouts(session.handle, timeoutMs, timeoutMs, timeoutMs, timeoutMs)) return;
    const InternetHandle connection(
        WinHttpConnect(session.handle, widenAscii(target.host).c_str(), static_cast<INTERNET_PORT>(target.port), 0));
    if (connection.handle == nullptr) return;
    const InternetHandle request(WinHttpOpenRequest(connection.handle, L"POST", widenAscii(path).c_str(), nullptr,
                                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    WINHTTP_FLAG_SECURE));
    if (request.handle == nullptr) return;
    const DWORD bodyLength = static_cast<DWORD>(body.size());
    if (WinHttpSendRequest(request.handle, L"Content-Type: application/json", static_cast<DWORD>(-1),
                           const_cast<char*>(body.data()), bodyLength, bodyLength, 0)) {
        // The answer is neither read nor examined.
        WinHttpReceiveResponse(request.handle, nullptr);
    }
}
