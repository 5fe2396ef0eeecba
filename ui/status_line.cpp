/*
 * Stores the newest message with its time and blanks an aged success.
 */
#include "status_line.h"

#include <utility>

namespace {
constexpr double kSuccessLineSeconds = 6.0;
}

void postStatus(StatusLine& status, std::string text, bool isError, double now)
{
    status.text = std::move(text);
    status.isError = isError;
    status.setTime = now;
}

void expireStatus(StatusLine& status, double now)
{
    // At exactly 6.0 s the line still shows.
    if (!status.isError && !status.text.empty() && now - status.setTime > kSuccessLineSeconds)
        status.text.clear();
}
