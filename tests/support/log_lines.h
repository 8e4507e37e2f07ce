// Reading back what the logger wrote in its plain form: key=value items, the
// values bare or double-quoted with backslash escapes (\n, \t, \r, \xHH and
// the escaped character itself otherwise).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace scribrel::testing {

struct LogLine {
    std::string level;
    std::string msg;
    std::map<std::string, std::string> fields;  // without time, level and msg
    bool has(const std::string& key) const { return fields.count(key) != 0; }
};

LogLine parseLogLine(std::string_view line);

// Every line of text; a last line without its line feed counts too.
std::vector<LogLine> parseLogLines(std::string_view text);

}  // namespace scribrel::testing
