// UTF-8 to UTF-16 and back, for the Windows calls that take wide strings.
#pragma once

#include <string>
#include <string_view>

// Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
