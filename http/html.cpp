/*
 * Copies text byte by byte and swaps five characters for references, so UTF-8 passes through
 * unchanged.
 */
#include "http/html.h"

namespace scribrel::http {

// Text already escaped is escaped again: "&lt;" comes out as "&amp;lt;".
void appendHtmlEscaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

}  // namespace scribrel::http
