// Response framing: the status line, the header block the engine writes
// around a handler's fields (Date, Content-Length or chunked, Connection) and
// whether the connection stays open afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/response.h"

namespace scribrel::http {

// Bodies up to this size get a Content-Length; longer ones are chunked (or
// end with the connection on HTTP/1.0).
inline constexpr std::uint64_t kMaxBufferedBody = 2048;

// The standard reason phrase of status ("Moved Permanently"), or "" when
// the status has none.
std::string_view reasonPhrase(int status);

// The current time as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"),
// formatted at most once per second per thread.
std::string_view httpDate();

// What the engine knows of the request when it frames the answer.
struct FramingInput {
    bool head = false;             // method HEAD: headers only
    bool http11 = true;            // HTTP/1.1 (or a later 1.x)
    bool keepAlive = true;         // the connection may stay open as far as the request goes
    bool namedConnection = false;  // the client sent Connection: close or keep-alive
};

struct Framing {
    // The status line and header block, ending in the blank line; a body of
    // text of at most kMaxBufferedBody bytes follows in the same buffer
    // (sendBody is false then).
    std::string head;
    bool sendBody = false;  // the body pieces follow
    bool chunked = false;   // ... as one chunk and the last chunk
    bool close = false;     // close the connection after the answer
};

// The framing of w's answer; head is a buffer to write the head into
// (emptied first), so that its room can be used again.
Framing frame(const ResponseWriter& w, const FramingInput& in, std::string head = {});

// A complete answer of the engine's own: plain text, closing the connection.
std::string plainAnswer(int status, std::string_view body);

}  // namespace scribrel::http
