#include "desktop_entry.h"

std::string autostartExecValue(std::string_view exePath)
{
    // Three layers, undone by a desktop in the opposite order: string-value escapes, then quoting,
    // then field codes. So '\' becomes \\\\ and '$' becomes \\$ in the file.
    std::string quoted = "\"";
    for (const char c : exePath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    std::string value;
    for (const char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        case '%': value += "%%"; break;
        default: value += c;
        }
    }
    return value + " --autostart";
}

std::string autostartEntryText(std::string_view exePath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "Exec=" + autostartExecValue(exePath) + "\n"
           "Terminal=false\n";
}

static std::string_view trimmed(std::string_view s)
{
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool isActiveDesktopEntry(std::string_view text)
{
    bool inEntryGroup = false;
    bool found = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inEntryGroup = line == "[Desktop Entry]";
            found = found || inEntryGroup;
            continue;
        }
        const size_t equals = line.find('=');
        if (inEntryGroup && equals != std::string_view::npos && trimmed(line.substr(0, equals)) == "Hidden" &&
            trimmed(line.substr(equals + 1)) == "true") {
            return false;
        }
    }
    return found;
}
