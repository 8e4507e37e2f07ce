/*
 * Turns the logger's plain text back into records that tests can compare. parseLogLines cuts the
 * text at line feeds and hands each piece to parseLogLine, which moves one index through the
 * key=value items and undoes the quoting. Malformed input raises no error: when no further equals
 * sign is found, the rest of the line is dropped.
 */
#include "tests/support/log_lines.h"

#include <string>

namespace scribrel::testing {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

LogLine parseLogLine(std::string_view line) {
    LogLine out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t eq = line.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string key(line.substr(i, eq - i));
        std::string value;
        i = eq + 1;
        if (i < line.size() && line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // A backslash that ends the line has nothing to escape and is kept.
                if (line[i] != '\\' || i + 1 >= line.size()) {
                    value += line[i];
                    continue;
                }
                char c = line[++i];
                switch (c) {
                    case 'n':
                        value += '\n';
                        break;
                    case 't':
                        value += '\t';
                        break;
                    case 'r':
                        value += '\r';
                        break;
                    case 'x':
                        // Here i stands on the x, so both digits must still lie within the line:
                        // \x1b gives 1 * 16 + 11 = 27. With fewer characters left, the escape
                        // itself adds nothing and reading goes on after the x.
                        if (i + 2 < line.size()) {
                            value += static_cast<char>(hexDigit(line[i + 1]) * 16 + hexDigit(line[i + 2]));
                            i += 2;
                        }
                        break;
                    default:
                        value += c;
                }
            }
            ++i;  // the closing quote
        } else {
            std::size_t end = line.find(' ', i);
            if (end == std::string_view::npos) end = line.size();
            value = line.substr(i, end - i);
            i = end;
        }
        // A field key that appears twice keeps its last value, and the time is dropped.
        if (key == "level")
            out.level = value;
        else if (key == "msg")
            out.msg = value;
        else if (key != "time")
            out.fields[key] = value;
    }
    return out;
}

std::vector<LogLine> parseLogLines(std::string_view text) {
    std::vector<LogLine> out;
    std::size_t i = 0;
    // An empty line yields an empty record, but a final line feed adds none, since i then equals
    // the size.
    while (i < text.size()) {
        std::size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) nl = text.size();
        out.push_back(parseLogLine(text.substr(i, nl - i)));
        i = nl + 1;
    }
    return out;
}

}  // namespace scribrel::testing
