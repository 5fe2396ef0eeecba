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

// [SECTION] Reading an entry

static std::string_view trimmed(std::string_view s)
{
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

struct EntryLine {
    std::string_view text;    // as in the file, without its line end
    std::string_view ending;  // "\n", "\r\n", or empty on a last line without one
    std::string_view key;     // empty on headers, comments and blank lines
    std::string_view value;
    bool startsEntryGroup = false;  // the [Desktop Entry] header
    bool inEntryGroup = false;      // a line of that group, its header included
};

// Calls `visit` with each line of `text` in order, its key and value split off, knowing which group
// it is in. Only [Desktop Entry] matters here; actions and other groups have keys of the same names.
template <typename Visit>
static void forEachLine(std::string_view text, Visit visit)
{
    bool inEntryGroup = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        EntryLine line;
        line.text = text.substr(0, end);
        line.ending = end == std::string_view::npos ? std::string_view{} : std::string_view("\n");
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.text.ends_with('\r')) {
            line.text.remove_suffix(1);
            line.ending = line.ending.empty() ? std::string_view("\r") : std::string_view("\r\n");
        }

        const std::string_view content = trimmed(line.text);
        if (!content.empty() && content.front() == '[') {
            inEntryGroup = content == "[Desktop Entry]";
            line.startsEntryGroup = inEntryGroup;
        } else if (!content.empty() && content.front() != '#') {
            const size_t equals = content.find('=');
            if (equals != std::string_view::npos) {
                line.key = trimmed(content.substr(0, equals));
                line.value = trimmed(content.substr(equals + 1));
            }
        }
        line.inEntryGroup = inEntryGroup;
        visit(line);
    }
}

// Hidden=true means "removed" to every desktop; GNOME, Cinnamon and MATE switch an entry off in their
// start-up settings with their own keys instead.
static bool isOffSwitch(const EntryLine& line)
{
    if (!line.inEntryGroup) return false;
    if (line.key == "Hidden") return line.value == "true";
    if (line.key == "X-GNOME-Autostart-enabled" || line.key == "X-MATE-Autostart-enabled") {
        return line.value == "false";
    }
    return false;
}

bool isActiveDesktopEntry(std::string_view text)
{
    bool found = false;
    bool switchedOff = false;
    forEachLine(text, [&](const EntryLine& line) {
        found = found || line.startsEntryGroup;
        switchedOff = switchedOff || isOffSwitch(line);
    });
    return found && !switchedOff;
}

// Undoes the string-value escapes of a desktop entry's value (\s, \n, \t, \r, \\).
static std::string unescapedValue(std::string_view value)
{
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (const char next = value[++i]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        default: text += next;
        }
    }
    return text;
}

// The program an Exec command runs: its first argument, quoting and "%%" undone.
static std::string execProgram(std::string_view value)
{
    const std::string command = unescapedValue(value);
    std::string program;
    if (!command.empty() && command.front() == '"') {
        for (size_t i = 1; i < command.size() && command[i] != '"'; ++i) {
            if (command[i] == '\\' && i + 1 < command.size()) ++i;
            program += command[i];
        }
    } else {
        program = command.substr(0, command.find_first_of(" \t"));
    }
    std::string unescaped;
    for (size_t i = 0; i < program.size(); ++i) {
        unescaped += program[i];
        if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') ++i;
    }
    return unescaped;
}

bool runsCorvane(std::string_view text, std::string_view exeFileName)
{
    bool corvane = false;
    bool execSeen = false;
    forEachLine(text, [&](const EntryLine& line) {
        // Only the first Exec line counts, as for a desktop.
        if (!line.inEntryGroup || line.key != "Exec" || execSeen) return;
        execSeen = true;
        const std::string program = execProgram(line.value);
        const std::string_view name = std::string_view(program).substr(program.rfind('/') + 1);
        corvane = name == "corvane" || (!exeFileName.empty() && name == exeFileName);
    });
    return corvane;
}

// [SECTION] Rewriting an entry

std::string withoutOffSwitches(std::string_view text)
{
    std::string kept;
    forEachLine(text, [&](const EntryLine& line) {
        if (!isOffSwitch(line)) kept.append(line.text).append(line.ending);
    });
    return kept;
}

std::string withExecValue(std::string_view text, std::string_view execValue)
{
    const std::string execLine = "Exec=" + std::string(execValue);
    std::string rewritten;
    size_t afterHeader = std::string::npos;  // where an entry without an Exec line gets one
    std::string_view headerEnding;
    bool execWritten = false;
    forEachLine(text, [&](const EntryLine& line) {
        if (line.inEntryGroup && line.key == "Exec") {
            // The first Exec line takes the new value; a duplicate would only contradict it.
            if (!execWritten) rewritten.append(execLine).append(line.ending);
            execWritten = true;
            return;
        }
        rewritten.append(line.text).append(line.ending);
        if (line.startsEntryGroup && afterHeader == std::string::npos) {
            afterHeader = rewritten.size();
            headerEnding = line.ending;
        }
    });
    if (!execWritten && afterHeader != std::string::npos) {
        // A header on the file's last line has no line end to put the new line after.
        std::string inserted = headerEnding.empty() ? "\n" : "";
        inserted += execLine;
        inserted += headerEnding.empty() ? std::string_view("\n") : headerEnding;
        rewritten.insert(afterHeader, inserted);
    }
    return rewritten;
}
