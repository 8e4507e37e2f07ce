/*
 * Checks how request bytes become a parsed head, and then a body or a refusal. The first half
 * drives HeadParser directly: helpers feed it a head whole or in pieces and flatten the outcome
 * into one string or a list of error codes, so tables can compare it. The second half drives
 * RequestParser, whose order of calls is put until the head is done, then check, then more puts
 * for the body. In both, put returns how many bytes it used, and the caller drops those and keeps
 * the rest for the next call.
 */
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request_reader.h"

namespace scribrel::http {
namespace {

// What a head parses to: its error, or the request line, the fields and the
// framing, in one line.
std::string parsed(HeadParser& p, HeadError e) {
    // With an error, nothing else of the parser is looked at, so a failed case compares the code
    // alone and not a half-filled request.
    if (e != HeadError::kNone) return "error " + std::to_string(static_cast<int>(e));
    const Request& r = p.request();
    std::string out = r.method + " " + r.target + " " + std::to_string(r.versionMajor) + "." +
                      std::to_string(r.versionMinor);
    for (const auto& [name, value] : r.headers.all()) out += " [" + name + "=" + value + "]";
    // The length is optional, so a Content-Length of 0 prints "length 0" while a head without the
    // field prints nothing. The two must stay distinct.
    if (auto length = p.contentLength()) out += " length " + std::to_string(*length);
    if (p.chunkedFraming()) out += " chunked";
    return out;
}

// Gives the parser the whole head in a single put. used, when asked for, receives the count of
// bytes put consumed, which can be less than the size of head.
std::string parseWhole(const std::string& head, std::size_t* used = nullptr) {
    HeadParser p;
    HeadError e = HeadError::kNone;
    std::size_t n = p.put(head.data(), head.size(), e);
    if (used) *used = n;
    return parsed(p, e);
}

// Writes the same text parsed gives for a failure, so one result column can hold both accepted and
// refused heads.
std::string error(HeadError e) {
    return "error " + std::to_string(static_cast<int>(e));
}

// The code tells which part was being read when the fault turned up: a bare LF is no line ending,
// so after the request line it is kBadVersion and inside a field kBadValue. Where two framing
// fields clash, the later one is blamed: Content-Length after chunked is kBadContentLength,
// Transfer-Encoding after Content-Length is kBadTransferEncoding. Content-Length after gzip alone
// passes, as no chunked framing was set. The length 18446744073709551616 is 2 to the 64th, the
// first value that no longer fits.
TEST(HeadParserTest, HeadsAndWhatTheyParseTo) {
    struct Case {
        const char* what;
        std::string head;
        std::string result;
    } cases[] = {
        {"a plain request", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
         "GET /api/health 1.1 [Host=127.0.0.1:8080]"},
        {"HTTP/1.0 needs no field", "GET / HTTP/1.0\r\n\r\n", "GET / 1.0"},
        {"absolute-form target", "GET http://example.com:80/a?b=c HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET http://example.com:80/a?b=c 1.1 [Host=h]"},
        {"target bytes above ASCII", "GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n", "GET /caf\xc3\xa9 1.1"},
        {"white space around a value is not part of it", "GET / HTTP/1.1\r\nX: \t a b \t\r\nY:\r\n\r\n",
         "GET / 1.1 [X=a b] [Y=]"},
        {"obs-fold joins the lines with one space", "GET / HTTP/1.1\r\nX: one \r\n  two\r\n\tthree \r\n\r\n",
         "GET / 1.1 [X=one two three]"},
        {"a folded value empty on its first line", "GET / HTTP/1.1\r\nX:\r\n  late\r\nY: y\r\n\r\n",
         "GET / 1.1 [X=late] [Y=y]"},
        {"a fold of nothing but white space adds nothing", "GET / HTTP/1.1\r\nX: a\r\n   \r\n b\r\n\r\n",
         "GET / 1.1 [X=a b]"},
        {"bytes above ASCII in a value", "GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n",
         "GET / 1.1 [X=caf\xc3\xa9]"},
        // Methods are case-sensitive tokens; the parser keeps any of them.
        {"a lower-case method", "get / HTTP/1.1\r\n\r\n", "get / 1.1"},
        {"Content-Length", "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n",
         "POST / 1.1 [Content-Length=12] length 12"},
        {"Content-Length twice, equal", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\n",
         "POST / 1.1 [Content-Length=3] [content-length=3] length 3"},
        {"Content-Length as a list of one length", "POST / HTTP/1.1\r\nContent-Length: 3 ,3\r\n\r\n",
         "POST / 1.1 [Content-Length=3 ,3] length 3"},
        {"Content-Length zero", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "POST / 1.1 [Content-Length=0] length 0"},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "POST / 1.1 [Transfer-Encoding=chunked] chunked"},
        {"chunked last of the codings", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n",
         "POST / 1.1 [Transfer-Encoding=gzip, CHUNKED] chunked"},
        // The engine refuses these (request_reader's check): the parser frames no body.
        {"chunked not last", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
         "POST / 1.1 [Transfer-Encoding=chunked, gzip]"},
        {"chunked twice in one field", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
         "POST / 1.1 [Transfer-Encoding=chunked, chunked]"},
        {"codings up to the first that is no token",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked;q\r\n\r\n",
         "POST / 1.1 [Transfer-Encoding=chunked;q] chunked"},
        {"Transfer-Encoding without chunked, then Content-Length",
         "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n",
         "POST / 1.1 [Transfer-Encoding=gzip] [Content-Length=3] length 3"},
        {"a valid Connection list", "GET / HTTP/1.1\r\nConnection: , close ,, keep-alive,\r\n\r\n",
         "GET / 1.1 [Connection=, close ,, keep-alive,]"},

        {"bare LF after the request line", "GET / HTTP/1.1\nHost: x\n\n", error(HeadError::kBadVersion)},
        {"bare LF after a field", "GET / HTTP/1.1\r\nHost: x\nX: y\r\n\r\n", error(HeadError::kBadValue)},
        {"CR alone in a value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", error(HeadError::kBadLineEnding)},
        {"CR alone where the blank line goes", "GET / HTTP/1.1\r\n\rX\r\n\r\n",
         error(HeadError::kBadLineEnding)},
        {"white space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", error(HeadError::kBadField)},
        {"an empty field name", "GET / HTTP/1.1\r\n: x\r\n\r\n", error(HeadError::kBadField)},
        {"a line that starts with white space", "GET / HTTP/1.1\r\n X: x\r\n\r\n",
         error(HeadError::kBadField)},
        {"a control character in a value",
         "GET / HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         error(HeadError::kBadValue)},
        {"DEL in a value", "GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n", error(HeadError::kBadValue)},
        {"no method", " / HTTP/1.1\r\n\r\n", error(HeadError::kBadMethod)},
        {"a separator in the method", "GE(T / HTTP/1.1\r\n\r\n", error(HeadError::kBadMethod)},
        {"no target", "GET  HTTP/1.1\r\n\r\n", error(HeadError::kBadTarget)},
        {"a control character in the target", "GET /a\tb HTTP/1.1\r\n\r\n", error(HeadError::kBadTarget)},
        {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", error(HeadError::kBadVersion)},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", error(HeadError::kBadVersion)},
        {"a two-digit version", "GET / HTTP/1.10\r\n\r\n", error(HeadError::kBadVersion)},
        {"lower-case http", "GET / http/1.1\r\n\r\n", error(HeadError::kBadVersion)},
        {"Content-Length twice, differing",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
         error(HeadError::kMultipleContentLength)},
        {"Content-Length list, differing", "POST / HTTP/1.1\r\nContent-Length: 3, 4\r\n\r\n",
         error(HeadError::kMultipleContentLength)},
        {"Content-Length list with an empty element", "POST / HTTP/1.1\r\nContent-Length: 3,,3\r\n\r\n",
         error(HeadError::kBadContentLength)},
        {"Content-Length list ending in a comma", "POST / HTTP/1.1\r\nContent-Length: 3,\r\n\r\n",
         error(HeadError::kBadContentLength)},
        {"Content-Length empty", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n",
         error(HeadError::kBadContentLength)},
        {"Content-Length negative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
         error(HeadError::kBadContentLength)},
        {"Content-Length one past 64 bits", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
         error(HeadError::kBadContentLength)},
        {"Content-Length whose tenth overflows",
         "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         error(HeadError::kBadContentLength)},
        {"Content-Length after chunked",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
         error(HeadError::kBadContentLength)},
        {"Transfer-Encoding after Content-Length",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         error(HeadError::kBadTransferEncoding)},
        {"Transfer-Encoding after chunked",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
         error(HeadError::kBadTransferEncoding)},
        {"two tokens without a comma in Connection", "GET / HTTP/1.1\r\nConnection: keep alive\r\n\r\n",
         error(HeadError::kBadValue)},
        {"a separator in Proxy-Connection", "GET / HTTP/1.1\r\nProxy-Connection: a;b\r\n\r\n",
         error(HeadError::kBadValue)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseWhole(c.head), c.result);
    }
}

// The input goes on with the start of a second request. The first head is 16 + 9 + 2 = 27 bytes,
// and used must be exactly that, or the next request on the connection would lose bytes or begin
// with leftovers.
TEST(HeadParserTest, TheHeadEndsAtItsBlankLineAndNoFurther) {
    std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    std::size_t used = 0;
    EXPECT_EQ(parseWhole(head + "GET /next HTTP/1.1\r\n", &used), "GET / 1.1 [Host=x]");
    EXPECT_EQ(used, head.size());
}

TEST(HeadParserTest, AFoldedValueHasALimitOfItsOwn) {
    auto head = [](std::size_t second) {
        return "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n " + std::string(second, 'b') +
               "\r\n\r\n";
    };
    // 2000 + a space + 2095 = 4096 bytes.
    EXPECT_EQ(parseWhole(head(2095)),
              "GET / 1.1 [X=" + std::string(2000, 'a') + " " + std::string(2095, 'b') + "]");
    // One byte more makes 2000 + 1 + 2096 = 4097. The joining space counts towards the limit, and
    // the default limit of the whole head is not what refuses this, since the parser took a head
    // only one byte shorter.
    EXPECT_EQ(parseWhole(head(2096)), error(HeadError::kOverLimit));
}

// Feeds head in pieces of the given sizes as the connection does (the
// unused rest stays and more is added to it); the errors of every step.
std::vector<HeadError> steps(HeadParser& p, const std::string& head, const std::vector<std::size_t>& pieces) {
    // One entry is added for each put, so the length of the list shows at which piece parsing
    // ended. The sizes in pieces must not run past the end of head before the last one, because
    // substr throws when its start lies beyond the string.
    std::vector<HeadError> out;
    std::string buf;
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        buf += head.substr(at, n);
        at += n;
        HeadError e = HeadError::kNone;
        // put reads buf before erase changes it, as the argument is evaluated first. What put left
        // unused stays at the front, and the next piece is appended to it, so a line cut in two is
        // seen joined.
        buf.erase(0, p.put(buf.data(), buf.size(), e));
        out.push_back(e);
        // Only kNeedMore asks for another piece. kNone means the head is complete and any other
        // code is final, so the parser is not fed again after either.
        if (e != HeadError::kNeedMore) break;
    }
    return out;
}

TEST(HeadParserTest, AHeadInPiecesParsesAsAWholeOne) {
    std::string head = "GET /a HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(100, 'v') + "\r\nY: y\r\n\r\n";
    std::string whole = parseWhole(head);
    for (std::size_t size : {1u, 2u, 3u, 5u, 17u, 40u}) {
        SCOPED_TRACE(size);
        HeadParser p;
        // Rounds the number of pieces up so that the tail is sent too. The head is 144 bytes: size
        // 17 gives (144 + 16) / 17 = 9 pieces, eight full ones and a last one of 8 bytes, which
        // substr cuts short by itself.
        std::vector<std::size_t> pieces((head.size() + size - 1) / size, size);
        auto errors = steps(p, head, pieces);
        // Must hold before back() below, which is undefined on an empty vector.
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(parsed(p, errors.back()), whole);
    }
}

TEST(HeadParserTest, AfterAPauseInsideALineAFaultWaitsForTheHeadsEnd) {
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nBad Field\r\n";
    {
        // Whole, the faulty line is found at once.
        HeadParser p;
        // The head has no blank line yet, but the bad line is complete, and the parser reports it
        // without asking for more.
        EXPECT_EQ(steps(p, head, {head.size()}), std::vector<HeadError>{HeadError::kBadField});
    }
    {
        // Cut inside the Host line, the parser waits for the blank line.
        HeadParser p;
        // The first 20 bytes are the request line (16) and "Host". The second piece completes that
        // line and brings the whole faulty one, yet the answer is still kNeedMore. Only the last
        // two bytes, the blank line, let the parser go on and report the field.
        EXPECT_EQ(steps(p, head + "\r\n", {20, head.size() - 20, 2}),
                  (std::vector<HeadError>{HeadError::kNeedMore, HeadError::kNeedMore, HeadError::kBadField}));
    }
}

TEST(HeadParserTest, TheLimitCountsFromWhereAStepBegins) {
    // Within 64 bytes after the request line the head is whole; a field
    // that goes on past them is over.
    std::string line = "GET / HTTP/1.1\r\n";
    std::string field = "X: " + std::string(40, 'x') + "\r\n";
    {
        HeadParser p(64);
        // After the request line come 45 bytes of field and 2 of blank line, 47 in all and under
        // the limit of 64.
        EXPECT_EQ(steps(p, line + field + "\r\n", {line.size() + field.size() + 2}),
                  std::vector<HeadError>{HeadError::kNone});
    }
    {
        HeadParser p(64);
        std::string longer = "X: " + std::string(70, 'x');
        // The field is 73 bytes long without a line end, so the limit is passed before the line is
        // complete. The answer has to be kOverLimit and not kNeedMore, or the sender could go on
        // with the line for ever.
        EXPECT_EQ(steps(p, line + longer, {line.size() + longer.size()}),
                  std::vector<HeadError>{HeadError::kOverLimit});
    }
    {
        // Waiting for the blank line: over once what waits passes the limit.
        HeadParser p(64);
        std::string rest = "X: " + std::string(100, 'x');
        // Without the request line, 10, then 50, then 100 bytes are waiting, and only the last is
        // over 64. Were the 16 bytes of the request line counted too, the second step would
        // already stand at 66 and fail, so this also shows that they were consumed in the first.
        EXPECT_EQ(
            steps(p, line + rest, {line.size() + 10, 40, 50}),
            (std::vector<HeadError>{HeadError::kNeedMore, HeadError::kNeedMore, HeadError::kOverLimit}));
    }
}

// The reader as a whole: the engine's checks after the head, and the body
// handed on to Beast's chunked or length framing.
TEST(RequestReaderTest, ChecksAndBodies) {
    // A refusal is written as its status, a space and its body, and the body often starts with the
    // number again, hence "400 400 Bad Request". The cases that are let through end in "GET",
    // which is not part of the request and must come out unread.
    struct Case {
        const char* what;
        std::string request;
        std::string result;  // the refusal, or the body read and what followed it
    } cases[] = {
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n",
         "400 400 Bad Request: missing required Host header"},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n",
         "400 400 Bad Request: too many Host headers"},
        {"a coding under chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         "501 Unsupported transfer encoding"},
        {"chunked not last", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
         "400 400 Bad Request"},
        {"a relative target", "GET a HTTP/1.1\r\nHost: x\r\n\r\n", "400 400 Bad Request"},
        {"a length", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET",
         "body hello, then GET"},
        {"chunks and a trailer",
         "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nT: "
         "t\r\n\r\nGET",
         "body hello, then GET"},
        {"no body", "GET /a HTTP/1.0\r\n\r\nGET", "body , then GET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestParser p;
        boost::system::error_code ec;
        std::string buf = c.request;
        // The first put ends with the head: headerDone must be true before check is asked, and the
        // body bytes are still in buf at that point.
        buf.erase(0, p.put(boost::asio::buffer(buf), ec));
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(p.headerDone());
        // check looks at rules the head parser does not enforce, such as the Host field and the
        // order of codings. It comes before any of the body is read, and a refused request has
        // none read at all.
        if (auto refusal = p.check()) {
            EXPECT_EQ(std::to_string(refusal->status) + " " + refusal->body, c.result);
            continue;
        }
        std::string body;
        // The bound of ten rounds turns a parser that makes no progress into a failed comparison
        // instead of an endless loop.
        for (int i = 0; i < 10 && !p.done(); ++i) {
            buf.erase(0, p.put(boost::asio::buffer(buf), ec));
            ASSERT_FALSE(ec) << ec.message();
            // body() holds what has been decoded since the last clearBody(), so it is added first
            // and then cleared. Without the clearing, a body that takes several rounds would have
            // its earlier bytes added again.
            body += p.body();
            p.clearBody();
        }
        // For the chunked case "hel" and "lo" join to "hello", while the chunk extension, the
        // sizes and the trailer are consumed and leave no trace. buf then holds just "GET", which
        // proves that reading stopped at the end of the body.
        EXPECT_EQ("body " + body + ", then " + buf, c.result);
    }
}

// HTTP/1.2 and HTTP/1.10 are both kBadVersion for the head parser, yet a well-formed version that
// is not served gets 505 and a malformed one 400. refusalFor is given the unread rest of the
// request along with the error code.
TEST(RequestReaderTest, ParseErrorsMapToTheirRefusals) {
    auto refusal = [](const std::string& request) {
        RequestParser p;
        boost::system::error_code ec;
        std::size_t used = p.put(boost::asio::buffer(request), ec);
        // The view starts at the first byte put did not use. It points into request, which
        // outlives the call.
        Refusal r = refusalFor(ec, std::string_view(request).substr(used));
        return std::to_string(r.status) + " " + r.body;
    };
    EXPECT_EQ(refusal("GET / HTTP/1.2\r\n\r\n"), "505 505 HTTP Version Not Supported");
    EXPECT_EQ(refusal("GET / HTTP/0.9\r\n\r\n"), "505 505 HTTP Version Not Supported");
    EXPECT_EQ(refusal("GET / HTTP/1.10\r\n\r\n"), "400 400 Bad Request");
    // The folded value comes to 2000 + 1 + 3000 = 5001 bytes, over the 4096 a folded value may
    // have, and the limit error becomes 431.
    EXPECT_EQ(refusal("GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n " + std::string(3000, 'b') +
                      "\r\n\r\n"),
              "431 431 Request Header Fields Too Large");
    EXPECT_EQ(refusal("GET / HTTP/1.1\r\nHost : x\r\n\r\n"), "400 400 Bad Request");
}

}  // namespace
}  // namespace scribrel::http
