#include "usage_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

const char* const kUsagePlatform = "linux";

static size_t discardResponse(char*, size_t size, size_t count, void*) { return size * count; }

void postUsageEvent(const UsagePingTarget& target, const std::string& path, const std::string& body,
                    const std::string& userAgent)
{
    if (target.host.empty()) return;
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return;
    // The one header, and none of curl's own "Accept".
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (headers == nullptr) return;
    const std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);
    if (curl_slist_append(headers, "Accept:") == nullptr) return;

    const std::string url = "https://" + target.host + ":" + std::to_string(target.port) + path;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!target.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, target.caFile.c_str());
    // Resolving, connecting and the TLS handshake share one limit; sending and receiving end after
    // that long without a byte; and the whole request never outlasts the four together.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, target.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, target.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 4 * target.timeoutSeconds);
    // No signals from a background thread; the response body goes nowhere (curl's default is stdout).
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discardResponse);
    curl_easy_perform(c);
}
