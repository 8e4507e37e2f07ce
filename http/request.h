// A request as the handlers see it: the request line split into its parts,
// the header fields and the body as a stream.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "error/result.h"
#include "http/headers.h"

namespace scribrel::http {

// The body of a request, read piece by piece. The first read answers an
// "Expect: 100-continue" request with "100 Continue".
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // The next piece of the body; an empty view means the body has ended.
    // The view stays valid until the next read.
    virtual boost::asio::awaitable<Result<std::string_view>> read() = 0;
};

// The methods the engine and the handlers tell apart, as the parser
// recognised them: case-sensitive, as method names are ("get" is kOther).
enum class Method { kOther, kGet, kHead, kPost, kPut, kDelete, kOptions, kConnect };

// The method text names, as the parser tells it.
Method methodOf(std::string_view text);

struct Request {
    std::string method;            // exactly as sent ("GET", "options", ...)
    Method verb = Method::kOther;  // the parser's reading of method
    std::string target;            // the request-target as sent
    std::string rawPath;           // the path of the target in its escaped form
    std::string rawQuery;          // what follows "?" (empty when there is none)
    std::string path;              // rawPath with percent escapes resolved
    int versionMajor = 1;
    int versionMinor = 1;
    Headers headers;
    BodyReader* body = nullptr;  // never null while a handler runs
};

}  // namespace scribrel::http
