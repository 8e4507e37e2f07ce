// The engine on the wire: exact answers for framing, keep-alive, request
// bodies and the engine's own refusals.
#include "http/engine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "http/request_reader.h"
#include "tests/http/test_server.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"

namespace scribrel::http {
namespace {

using testing::Connection;
using testing::TestServer;
using testing::withoutDate;

// Counts entries into testHandler. It is atomic because the server runs the handler while the test
// thread reads the count. The server is shared by a whole suite, so tests compare it with a value
// taken beforehand, never with a fixed number.
std::atomic<int> handlerCalls{0};

// The byte at offset i is the letter i % 26, so bigText(28) ends in "zab". A lost, repeated or
// shifted stretch therefore shows up in a comparison, unless the shift is a multiple of 26. A
// shorter text is a prefix of a longer one.
std::string bigText(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// Makes the first made bytes of bigText(claimed) in pieces of 1000, and says
// it makes claimed: a made body that keeps its word when both are equal.
class TextSource : public BodySource {
public:
    // The two numbers are kept apart on purpose: the engine learns only claimed through size(),
    // while next() delivers made bytes whatever was claimed.
    TextSource(size_t made, size_t claimed) : text_(bigText(made)), claimed_(claimed) {}
    std::uint64_t size() const override { return claimed_; }
    // Appends to out and tells whether more is left. The last bytes come together with false: 2049
    // bytes go out as 1000, 1000 and 49 with true, true, false. A size of 2000 ends on its second
    // call, without an extra empty piece.
    bool next(std::string& out) override {
        size_t n = std::min<size_t>(1000, text_.size() - at_);
        out.append(text_, at_, n);
        at_ += n;
        return at_ < text_.size();
    }

private:
    std::string text_;
    size_t claimed_;
    // Offset of the next byte to hand out; it never passes text_.size(), so the subtraction in
    // next() cannot wrap.
    size_t at_ = 0;
};

// A handler whose answer the path chooses.
boost::asio::awaitable<void> testHandler(ResponseWriter& w, Request& r) {
    // Counted before the path is looked at, so a request whose handler goes on to throw is counted
    // too.
    ++handlerCalls;
    // Most branches compare the path as it was sent, with escapes left in. The /verb and /target
    // branches compare the decoded path instead, which is how /targe%74 gets to /target.
    const std::string& p = r.rawPath;
    if (p == "/small") {
        w.write("0123456789");
    } else if (p.rfind("/size/", 0) == 0) {
        // The prefix "/size/" is six characters long, so the number starts at offset 6. Text that
        // is no number makes stoul throw, which ends like any other throwing handler.
        w.write(bigText(std::stoul(p.substr(6))));
    } else if (p.rfind("/made/", 0) == 0) {
        // /made/<made>/<claimed>, or /made/<n> for a source that keeps its word.
        size_t slash = p.find('/', 6);
        // Without a second slash, slash is npos, and npos - 6 is still larger than any path, so
        // substr takes the whole rest. For /made/3000/5000 the slash is at 10, which gives four
        // characters, "3000", and then "5000" from offset 11.
        size_t made = std::stoul(p.substr(6, slash - 6));
        size_t claimed = slash == std::string::npos ? made : std::stoul(p.substr(slash + 1));
        w.writeSource(std::make_unique<TextSource>(made, claimed));
    } else if (p == "/nocontent") {
        w.writeHeader(204);
        // Written although a 204 may carry no body: the expected bytes on the wire end with the
        // head, so this text must not reach the client.
        w.write("dropped");
    } else if (p == "/notmodified") {
        w.writeHeader(304);
    } else if (p == "/empty") {
        w.writeHeader(200);
    } else if (p == "/length") {
        w.header().set("Content-Length", "5");
        // For HEAD nothing is written, so the 5 in the answer can only come from the handler's own
        // field and not from counting the body.
        if (r.method != "HEAD") w.write("hello");
    } else if (p == "/wronglength") {
        w.header().set("Content-Length", "99");
        w.write("hello");
    } else if (p == "/injected") {
        // If the line break went out unchanged, the client would see a second field, X-Evil. The
        // expected answer has two spaces in place of CR and LF.
        w.header().set("X-Test", "a\r\nX-Evil: b");
        w.write("ok");
    } else if (p == "/close") {
        w.header().set("Connection", "close");
        w.write("bye");
    } else if (p == "/throw") {
        throw std::runtime_error("handler failed");
    } else if (p == "/echo") {
        std::string all;
        for (;;) {
            // An empty piece marks the end of the body and a missing one a failed read. The two
            // must be told apart, or a malformed body would pass for a complete one.
            auto piece = co_await r.body->read();
            if (!piece) {
                w.writeHeader(400);
                w.write("read failed: " + piece.error().text());
                co_return;
            }
            if (piece->empty()) break;
            all.append(*piece);
        }
        // Up to 64 bytes the content itself comes back. Beyond that only the count does, which
        // keeps the expected text of large bodies short: 300 KiB gives "echo 307200 bytes".
        w.write(all.size() <= 64 ? "echo:" + all : "echo " + std::to_string(all.size()) + " bytes");
    } else if (r.path == "/verb") {
        // The enumeration's number is sent, so a test can compare what the parser chose with what
        // methodOf gives for the same text.
        w.write(std::to_string(static_cast<int>(r.verb)));
    } else if (r.path == "/target") {
        // The bars keep empty parts visible: a request for /target without a query gives
        // "GET|/target|/target||/target|1.1", with nothing between the third and fourth bar.
        w.write(r.method + "|" + r.target + "|" + r.rawPath + "|" + r.rawQuery + "|" + r.path + "|" +
                std::to_string(r.versionMajor) + "." + std::to_string(r.versionMinor));
    } else {
        w.write("ok");
    }
    co_return;
}

class EngineTest : public ::testing::Test {
protected:
    // One server answers all tests of the suite. Each test opens connections of its own, so what
    // they share is the server and the count in handlerCalls.
    static void SetUpTestSuite() { server_ = new TestServer(testHandler); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static int port() { return server_->port(); }
    // Null outside the span between SetUpTestSuite and TearDownTestSuite, so port() may be called
    // only from within a test.
    static inline TestServer* server_ = nullptr;
};

// One request and the bytes that must come back for it. The Date value changes from run to run and
// is the one part that is masked.
struct WireCase {
    std::string name;
    std::string request;
    std::string answer;  // exact, with the Date value replaced by D
    // When true, the server must end the connection after the answer; when false, the connection
    // must go on to serve another request.
    bool closes = false;
};

// Gives each case a fresh connection, so a failure in one cannot disturb the bytes of the next. A
// failed ASSERT returns from this function only: the remaining cases are skipped, but the calling
// test continues.
void runWireCases(int port, const std::vector<WireCase>& cases) {
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn("127.0.0.1", port);
        conn.send(c.request);
        if (c.closes) {
            // Everything up to the close is compared, so stray bytes after the answer fail the
            // case as well.
            EXPECT_EQ(withoutDate(conn.readAll()), c.answer);
            continue;
        }
        // An answer to HEAD may announce a length and send no body. The reader has to be told, or
        // it would wait for bytes that never come.
        auto a = conn.read(c.request.rfind("HEAD ", 0) == 0);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(withoutDate(a->raw), c.answer);
        // Still open: a second request on the same connection is answered.
        conn.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
        // This also proves where the first exchange ended: left-over bytes of its body would be
        // taken for the start of this request. The extra GET enters testHandler once for each case
        // that stays open, which matters to tests that count calls.
        auto again = conn.read();
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->body, "0123456789");
    }
}

TEST_F(EngineTest, FramingFollowsBodySizeStatusAndMethod) {
    // The two sizes lie on either side of the point where the engine stops announcing a computed
    // length. 2049 is 801 in hexadecimal, the chunk line expected below.
    std::string b2048 = bigText(2048), b2049 = bigText(2049);
    // HTTP/1.0 has no chunked coding, so a long body without a length can end only with the
    // connection, even if the client asked to keep it. In that case the answer says Connection:
    // close, while a plain HTTP/1.0 request gets no such field.
    runWireCases(
        port(),
        {
            {"small body gets Content-Length", "GET /small HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\n\r\n0123456789"},
            {"2048 bytes still get Content-Length", "GET /size/2048 HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2048\r\n\r\n" + b2048},
            {"2049 bytes are chunked on HTTP/1.1", "GET /size/2049 HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" + b2049 +
                 "\r\n0\r\n\r\n"},
            {"2049 bytes end the connection on HTTP/1.0", "GET /size/2049 HTTP/1.0\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\n\r\n" + b2049, true},
            {"2049 bytes end a kept-alive HTTP/1.0 connection",
             "GET /size/2049 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nConnection: close\r\n\r\n" + b2049, true},
            {"204 has neither length nor body", "GET /nocontent HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n"},
            {"304 has neither length nor body", "GET /notmodified HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 304 Not Modified\r\nDate: D\r\n\r\n"},
            {"no body gets Content-Length 0", "GET /empty HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
            {"HEAD keeps the computed length", "HEAD /small HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\n\r\n"},
            {"HEAD keeps the handler's length", "HEAD /length HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 5\r\n\r\n"},
            {"HEAD of a long body announces chunked, sends nothing",
             "HEAD /size/3000 HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n"},
            {"the handler's length is used", "GET /length HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 5\r\n\r\nhello"},
            {"a handler's length that lies is replaced", "GET /wronglength HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 5\r\n\r\nhello"},
            {"CR LF in a handler's value cannot start a field", "GET /injected HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nX-Test: a  X-Evil: b\r\nDate: D\r\nContent-Length: 2\r\n\r\nok"},
            {"a handler that throws gets 500 and the connection closes",
             "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\nDate: D\r\n"
             "Content-Length: 25\r\nConnection: close\r\n\r\n500 Internal Server Error",
             true},
        });
}

// A body made while it is sent goes out exactly as the same bytes held in
// memory would: the same length or chunk, the same end of the connection.
TEST_F(EngineTest, MadeBodiesAreFramedAsTheSameBytesInMemory) {
    // One small size, the two around the limit for a computed length, and one that TextSource
    // delivers in a hundred pieces.
    const std::string sizes[] = {"10", "2048", "2049", "100000"};
    // The %s is a plain marker that exchange() replaces with the path; no printf is involved.
    const std::string forms[] = {"GET %s HTTP/1.1\r\nHost: x\r\n\r\n", "HEAD %s HTTP/1.1\r\nHost: x\r\n\r\n",
                                 "GET %s HTTP/1.0\r\n\r\n",
                                 "GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"};
    auto exchange = [&](const std::string& form, const std::string& path) {
        std::string request = form;
        request.replace(request.find("%s"), 2, path);
        Connection conn("127.0.0.1", port());
        // A second request follows at once. If the first answer were framed wrongly, the second
        // would be missing or out of place. Its Connection: close makes the server end the
        // connection, so that readAll returns.
        conn.send(request + "GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        // Both answers, or the first alone where it closes the connection.
        return withoutDate(conn.readAll(std::chrono::seconds(10)));
    };
    for (const std::string& size : sizes) {
        for (const std::string& form : forms) {
            SCOPED_TRACE(size + " bytes, " + form);
            // The answer from memory serves as the reference, so this test needs no expected bytes
            // of its own.
            std::string inMemory = exchange(form, "/size/" + size);
            EXPECT_EQ(exchange(form, "/made/" + size), inMemory);
            // Without this, two equal error answers would pass as a match.
            EXPECT_NE(inMemory.find("200 OK"), std::string::npos);
        }
    }
}

// A made body that breaks its word cannot be framed truthfully: the
// connection ends before the answer is complete, and never carries more than
// was announced, so that no client takes the rest for another answer.
TEST_F(EngineTest, AMadeBodyOfAnotherSizeThanItSaidEndsTheConnection) {
    // The number is the smaller of the bytes made and the bytes announced, which is the most body
    // that may arrive: 3000 of 5000, 3000 of 5000, 100 of 5000.
    const std::pair<std::string, size_t> cases[] = {
        {"/made/3000/5000", 3000},  // fewer bytes than announced
        {"/made/5000/3000", 3000},  // more
        {"/made/5000/100", 100},    // more, and a length was announced
    };
    for (const auto& [path, claimed] : cases) {
        SCOPED_TRACE(path);
        Connection conn("127.0.0.1", port());
        conn.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string raw = conn.readAll(std::chrono::seconds(10));
        EXPECT_TRUE(conn.closedByPeer(std::chrono::seconds(1)));
        // The head ends at the first blank line; its four bytes are taken off below, so that only
        // what follows the head is counted.
        size_t head = raw.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << raw;
        // The 12 spare bytes leave room for the chunk line. With 5000 announced that line is
        // "1388" and CR LF, six bytes, so 3000 bytes of body make 3006, under the bound of 3012.
        EXPECT_LT(raw.size() - head - 4, claimed + 12)
            << "no more than the announced size and its chunk line";
        // A last chunk would tell the client that the body was complete, and the broken answer
        // would pass for a whole one.
        EXPECT_EQ(raw.find("\r\n0\r\n\r\n"), std::string::npos) << "no last chunk";
    }
}

TEST_F(EngineTest, DateIsAnImfFixdate) {
    auto a = testing::request(port(), "GET", "/small");
    ASSERT_TRUE(a.has_value());
    auto date = a->header("Date");
    ASSERT_TRUE(date.has_value());
    // regex_match has to cover the whole value, so extra text on either side fails. Only the shape
    // is tested here, not whether the weekday fits the date.
    EXPECT_TRUE(std::regex_match(*date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{2} "
                                                   "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                   "\\d{4} \\d{2}:\\d{2}:\\d{2} GMT")))
        << *date;
}

TEST_F(EngineTest, KeepAliveRules) {
    // In these cases the answer names Connection when the outcome differs from the default of the
    // request's version: close for HTTP/1.1, keep-alive for HTTP/1.0. An HTTP/1.0 connection that
    // simply closes says nothing.
    runWireCases(
        port(),
        {
            {"HTTP/1.1 stays open by default", "GET /small HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\n\r\n0123456789"},
            {"HTTP/1.1 with Connection: close", "GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789", true},
            {"close among other tokens, any case",
             "GET /small HTTP/1.1\r\nHost: x\r\nConnection: foo, CLOSE\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789", true},
            {"HTTP/1.0 closes by default", "GET /small HTTP/1.0\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\n\r\n0123456789", true},
            {"HTTP/1.0 with keep-alive stays open", "GET /small HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\n0123456789"},
            {"the handler's Connection: close is honoured", "GET /close HTTP/1.1\r\nHost: x\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbye", true},
        });
}

TEST_F(EngineTest, PipelinedRequestsAreAnsweredInOrder) {
    Connection conn("127.0.0.1", port());
    // All six requests go out in one send, each body directly followed by the next request line.
    // Reading one byte too many or too few of a body would spoil the request after it. The body
    // "skip" is never read by the handler, so the engine has to drop it before /target can be
    // understood.
    conn.send(
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\none"
        "GET /size/3000 HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"
        "HEAD /small HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nskip"
        "GET /target?n=6 HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a1 = conn.read();
    auto a2 = conn.read();
    auto a3 = conn.read();
    // The fourth request is the HEAD, whose answer announces 10 bytes that do not follow.
    auto a4 = conn.read(true);
    auto a5 = conn.read();
    auto a6 = conn.read();
    // Checked together before the first use, since the lines below dereference all six.
    ASSERT_TRUE(a1 && a2 && a3 && a4 && a5 && a6);
    EXPECT_EQ(a1->body, "echo:one");
    EXPECT_EQ(a2->body, bigText(3000));
    EXPECT_EQ(a3->body, "echo:two");
    EXPECT_EQ(a4->header("Content-Length"), "10");
    EXPECT_EQ(a5->body, "ok");
    EXPECT_EQ(a6->body, "GET|/target?n=6|/target|n=6|/target|1.1");
}

TEST_F(EngineTest, NothingOfOneAnswerReachesTheNext) {
    // The state of a request and its answer is used again for later ones.
    Connection conn("127.0.0.1", port());
    // Each of the first four leaves something that could stick: an extra field, a status of 204, a
    // false length of 99, and chunked framing. The last request is a plain one whose exact answer
    // is known.
    conn.send(
        "GET /injected HTTP/1.1\r\nHost: x\r\nX-Request: 1\r\n\r\n"
        "GET /nocontent HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /wronglength HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /size/3000 HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
    // The answers must be taken off the connection in order before the fifth can be examined.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(conn.read()) << i;
    auto last = conn.read();
    ASSERT_TRUE(last);
    // The raw text is compared rather than the body, because anything carried over would show in
    // the status line or the fields.
    EXPECT_EQ(withoutDate(last->raw), "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\n\r\n0123456789");
}

TEST_F(EngineTest, RequestsThatArriveInPiecesAreAnswered) {
    // Each pause leaves the server with nothing to read, so that it must
    // wait for the socket in the middle of a head, of a body and between
    // two requests.
    Connection conn("127.0.0.1", port());
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    // The cuts fall inside the path, between two fields, after the head, and in the middle of the
    // six body bytes.
    for (const char* piece :
         {"POST /ec", "ho HTTP/1.1\r\nHost: x\r\n", "Content-Length: 6\r\n\r\n", "abc", "def"}) {
        conn.send(piece);
        pause();
    }
    // Nothing is read until all pieces are sent, so the pauses alone decide how the server sees
    // the request.
    auto first = conn.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "echo:abcdef");
    pause();
    // Here the cuts separate the head from the body, split the three bytes of the chunk, and part
    // the data from the last chunk.
    for (const char* piece : {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
                              "3\r\nxy", "z\r\n", "0\r\n\r\n"}) {
        conn.send(piece);
        pause();
    }
    auto second = conn.read();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "echo:xyz");
}

TEST_F(EngineTest, AnswersLargerThanTheSocketBufferArriveWhole) {
    Connection conn("127.0.0.1", port());
    // The client reads only after sending both: the first answer fills every buffer on the way.
    conn.send("GET /size/8000000 HTTP/1.1\r\nHost: x\r\n\r\nGET /size/8000001 HTTP/1.0\r\n\r\n");
    // Thirty seconds leave time for 8 MB to pass through the socket in many steps on a slow
    // machine.
    auto a = conn.read(false, std::chrono::seconds(30));
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->chunked);
    EXPECT_EQ(a->body, bigText(8000000));
    // This answer is for HTTP/1.0 and too long for a computed length, so its end is the close of
    // the connection. That is why it has to be the second of the two.
    auto b = conn.read(false, std::chrono::seconds(30));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->body, bigText(8000001));
}

// Each kind of piece larger than every buffer on the way: sending stops in
// the middle of a text, of a file and of a made piece, and goes on from there
// each time the socket takes more, framed with and without a length.
TEST_F(EngineTest, LargeAnswersOfEveryKindOfPieceGoOnWhereTheSocketStopped) {
    // Static, so the handler lambda can use it without capturing it.
    static constexpr std::size_t kBig = 6000000;
    testing::TempDir dir;
    // Seven bytes longer than the range that is sent. The range starts at offset 7, where the text
    // has an 'h', so a range sent from the start of the file would not match.
    const std::string content = bigText(kBig + 7);
    testing::writeFile(dir.path() + "/f", content);
    int fd = ::open((dir.path() + "/f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Shared ownership lets the handler pass the same open file into each answer's FileRange.
    auto file = std::make_shared<fs::Fd>(fd);
    TestServer server([file](ResponseWriter& w, Request& r) -> boost::asio::awaitable<void> {
        // Three large pieces and the two bars between them: 18000002 bytes. With the other query
        // no length is set and the body must be chunked.
        if (r.rawQuery == "length") w.header().set("Content-Length", std::to_string(3 * kBig + 2));
        w.write(bigText(kBig));
        w.write("|");
        w.writeFile(FileRange{file, 7, kBig});
        w.write("|");
        w.writeSource(std::make_unique<TextSource>(kBig, kBig));
        co_return;
    });
    // Mirrors the order of the handler's writes: text, bar, file from offset 7, bar, made text.
    const std::string expected = bigText(kBig) + "|" + content.substr(7) + "|" + bigText(kBig);
    for (const char* query : {"length", "chunked"}) {
        SCOPED_TRACE(query);
        Connection conn("127.0.0.1", server.port());
        const std::string get = std::string("GET /?") + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
        // The client reads only after sending both: the first answer fills every buffer on the way.
        conn.send(get + get);
        // The second answer shows that the first one ended exactly where it should after all its
        // stops.
        for (int i = 0; i < 2; ++i) {
            auto a = conn.read(false, std::chrono::seconds(30));
            ASSERT_TRUE(a.has_value());
            EXPECT_EQ(a->chunked, std::string(query) == "chunked");
            EXPECT_EQ(a->body.size(), expected.size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 18 MB;
            // the size check before it gives the readable hint.
            EXPECT_TRUE(a->body == expected);
        }
    }
}

// The co_return after the last throw is never reached, but it makes this function a coroutine.
// Without it the exceptions would leave the call itself, which is the separate /at-once case, and
// not the awaited answer.
boost::asio::awaitable<void> failWhileAnswering(ResponseWriter&, Request& r) {
    if (r.path == "/runtime") throw std::runtime_error("handler failed");
    // An int is not derived from std::exception, so there is no what() to log, and the engine has
    // to use its fixed wording.
    throw 42;
    co_return;
}

// A handler that throws: the client gets the plain 500, the log the cause.
TEST(HandlerFailureTest, TheCauseGoesToStandardError) {
    struct Case {
        const char* path;
        std::string line;
    } cases[] = {
        {"/runtime", "http: handler failed on GET /runtime?q: handler failed"},
        {"/other", "http: handler failed on GET /other?q: an exception that is no std::exception"},
        {"/at-once", "http: handler failed on GET /at-once?q: failed before answering"},
    };
    // This lambda contains no co_await or co_return, so it is an ordinary function that returns
    // another one's awaitable. Its own throw therefore happens during the call, before the engine
    // holds anything to await.
    TestServer server([](ResponseWriter& w, Request& r) -> boost::asio::awaitable<void> {
        // Thrown by the call itself, before there is anything to await.
        if (r.path == "/at-once") throw std::runtime_error("failed before answering");
        return failWhileAnswering(w, r);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Descriptor 2 belongs to the whole process, and the server runs in it, so pointing it at
        // a memory file catches the engine's log line. The old target is kept so that it can be
        // put back.
        int saved = ::dup(2);
        int capture = ::memfd_create("stderr", 0);
        // Checked before descriptor 2 is replaced, so that a failure here leaves standard error as
        // it was.
        ASSERT_GE(capture, 0);
        ::dup2(capture, 2);
        Connection conn("127.0.0.1", server.port());
        conn.send(std::string("GET ") + c.path + "?q HTTP/1.1\r\nHost: x\r\n\r\n");
        // Returns when the server closes the connection. Standard error is put back only after
        // that, so the test relies on the line being written before the close.
        std::string answer = conn.readAll();
        ::dup2(saved, 2);
        ::close(saved);
        // Read with pread from offset 0: the duplicate on descriptor 2 shares the file position,
        // which the log line has moved to the end, so a plain read would find nothing.
        std::string text(4096, '\0');
        ssize_t n = ::pread(capture, text.data(), text.size(), 0);
        ::close(capture);
        // A failed read gives -1 and becomes an empty text, which the length check below then
        // reports.
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
        // After the date and time: the line itself.
        ASSERT_GT(text.size(), 20u);
        // The date and time, in the form "YYYY/MM/DD hh:mm:ss " with its final space, take 20
        // characters.
        EXPECT_EQ(text.substr(20), c.line + "\n");
    }
}

// The method as the parser reads it, case-sensitively, and methodOf (which
// the tests' own requests use) reading it the same way.
TEST_F(EngineTest, TheParsedMethodIsTheEnumerationMethodOfGives) {
    // The kOther rows cover a wrong case, a method the enumeration does not name, and a name that
    // merely begins with a known one.
    const std::pair<const char*, Method> cases[] = {
        {"GET", Method::kGet},    {"HEAD", Method::kHead},     {"POST", Method::kPost},
        {"PUT", Method::kPut},    {"DELETE", Method::kDelete}, {"OPTIONS", Method::kOptions},
        {"get", Method::kOther},  {"Delete", Method::kOther},  {"PATCH", Method::kOther},
        {"GETX", Method::kOther},
    };
    for (const auto& [text, method] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(methodOf(text), method);
        Connection conn("127.0.0.1", port());
        conn.send(std::string(text) + " /verb HTTP/1.1\r\nHost: x\r\n\r\n");
        auto a = conn.read(method == Method::kHead);
        ASSERT_TRUE(a.has_value());
        // The answer to HEAD has no body to carry the number, so for that row the test checks
        // methodOf and that an answer arrives.
        if (method != Method::kHead) {
            EXPECT_EQ(a->body, std::to_string(static_cast<int>(method)));
        }
    }
}

TEST_F(EngineTest, RequestBodies) {
    // 307200 bytes, more than the 256 KiB the engine will drop from an unread body. That bound
    // must not apply when the handler reads.
    std::string large = bigText(300 * 1024);
    std::string chunkedLarge;
    // Makes 30 chunks of 10000 bytes and one of 7200. The last chunk of size 0 is not added here
    // but in the table below.
    for (size_t at = 0; at < large.size(); at += 10000) {
        std::string piece = large.substr(at, 10000);
        char head[16];
        // Chunk sizes are written in hexadecimal: 10000 becomes 2710 and 7200 becomes 1c20.
        std::snprintf(head, sizeof head, "%zx", piece.size());
        // Each chunk carries an extension, which the parser must skip without counting it as data.
        chunkedLarge += head + std::string(";name=value\r\n") + piece + "\r\n";
    }
    struct Case {
        std::string name, request, body;
    } cases[] = {
        {"content-length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "echo:hello"},
        {"chunked with extensions and trailers",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n",
         "echo:abcde"},
        {"chunked, name in any case",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", "echo:"},
        {"large content-length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 307200\r\n\r\n" + large,
         "echo 307200 bytes"},
        {"large chunked",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedLarge + "0\r\n\r\n",
         "echo 307200 bytes"},
        {"HTTP/1.0 with a body",
         "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi", "echo:hi"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn("127.0.0.1", port());
        conn.send(c.request);
        auto a = conn.read();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->body, c.body);
        // A further request shows that the body was consumed to its exact end, including
        // extensions, trailers and the final blank line.
        conn.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
        auto next = conn.read();
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->body, "0123456789");
    }
}

TEST_F(EngineTest, MalformedChunkedBodyFailsTheReadAndClosesTheConnection) {
    Connection conn("127.0.0.1", port());
    // "zz" is no hexadecimal number, so the first chunk has no size and the end of the body cannot
    // be found.
    conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
    auto a = conn.read();
    ASSERT_TRUE(a.has_value());
    // This 400 comes from testHandler, which saw its read fail; it is not one of the engine's own
    // refusals.
    EXPECT_EQ(a->status, 400);
    // The handler did not ask for this. The engine adds it because it cannot know where a next
    // request would begin.
    EXPECT_EQ(a->header("Connection"), "close");
    EXPECT_TRUE(conn.closedByPeer());
}

TEST_F(EngineTest, ExpectContinueIsAnsweredWhenTheHandlerReads) {
    Connection conn("127.0.0.1", port());
    // Only the head is sent. The handler's first read has to trigger the interim answer, or both
    // sides would wait for each other.
    conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    auto interim = conn.read();
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
    // The body goes out only now, as a client that waits for permission would send it, and the
    // final answer follows on the same connection.
    conn.send("hello");
    auto a = conn.read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "echo:hello");

    // A handler that never reads: no 100, and the connection ends after the
    // answer because the body never came.
    conn.send("POST /ignore HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    // The first thing to arrive must be the final answer. An interim 100 here would invite a body
    // that nobody is going to read.
    auto refused = conn.read();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(withoutDate(refused->raw),
              "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    EXPECT_TRUE(conn.closedByPeer());
}

TEST_F(EngineTest, UnreadBodiesAreDrainedWithinABound) {
    // In the first two cases the follow-up GET of runWireCases shows that the dropped bytes were
    // not taken for a request. The third announces 300000 bytes, over the bound of 262144, and
    // sends only 14, so the server has to answer without waiting for the rest.
    runWireCases(
        port(),
        {
            {"small unread body is dropped",
             "POST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\n\r\nok"},
            {"small unread chunked body is dropped",
             "POST /ignore HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\n\r\nok"},
            {"an unread body over 256 KiB ends the connection",
             "POST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\nonly the start",
             "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", true},
        });
}

TEST_F(EngineTest, RefusalsArePlainTextAndClose) {
    // Builds the complete expected answer. The length is computed from the body, so a case needs
    // only status, reason and text.
    auto refusal = [](int status, const std::string& reason, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + " " + reason +
               "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: D\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    };
    std::string bad = refusal(400, "Bad Request", "400 Bad Request");
    // Every case below closes its connection, so runWireCases sends no follow-up GET and the count
    // must stay exactly the same.
    int before = handlerCalls;
    // Three outcomes are kept apart. Requests that are malformed or whose body has no certain end
    // get 400. A body that is properly framed as chunked but has another coding beneath gets 501.
    // A well-formed version other than 1.0 and 1.1 gets 505, while 1.10 is malformed and gets 400.
    runWireCases(
        port(),
        {
            {"missing Host on HTTP/1.1", "GET /small HTTP/1.1\r\n\r\n",
             refusal(400, "Bad Request", "400 Bad Request: missing required Host header"), true},
            {"two Host fields", "GET /small HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
             refusal(400, "Bad Request", "400 Bad Request: too many Host headers"), true},
            {"garbage request line", "HELLO\r\n\r\n", bad, true},
            {"space before the colon", "GET /small HTTP/1.1\r\nHost : x\r\n\r\n", bad, true},
            {"no target", "GET HTTP/1.1\r\nHost: x\r\n\r\n", bad, true},
            {"relative target", "GET small HTTP/1.1\r\nHost: x\r\n\r\n", bad, true},
            {"invalid escape in the path", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", bad, true},
            {"cut escape in the path", "GET /a%4 HTTP/1.1\r\nHost: x\r\n\r\n", bad, true},
            {"Content-Length and Transfer-Encoding",
             "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
             "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             bad, true},
            {"Transfer-Encoding then Content-Length",
             "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n"
             "Content-Length: 3\r\n\r\nabc",
             bad, true},
            {"two differing Content-Length",
             "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
             "Content-Length: 4\r\n\r\nabcd",
             bad, true},
            {"negative Content-Length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", bad,
             true},
            {"gzip alone leaves the body's end unknown",
             "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", bad, true},
            {"chunked not last", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
             bad, true},
            {"chunked twice", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
             bad, true},
            {"a coding under chunked",
             "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
             refusal(501, "Not Implemented", "Unsupported transfer encoding"), true},
            {"codings split over two fields",
             "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n"
             "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             refusal(501, "Not Implemented", "Unsupported transfer encoding"), true},
            {"HTTP/2.0", "GET /small HTTP/2.0\r\nHost: x\r\n\r\n",
             refusal(505, "HTTP Version Not Supported", "505 HTTP Version Not Supported"), true},
            {"HTTP/0.9", "GET /small HTTP/0.9\r\n\r\n",
             refusal(505, "HTTP Version Not Supported", "505 HTTP Version Not Supported"), true},
            {"HTTP/1.2", "GET /small HTTP/1.2\r\nHost: x\r\n\r\n",
             refusal(505, "HTTP Version Not Supported", "505 HTTP Version Not Supported"), true},
            {"version with two digits", "GET /small HTTP/1.10\r\nHost: x\r\n\r\n", bad, true},
        });
    // Shows that the refusals were made before any handler ran, which the answers alone would not
    // prove.
    EXPECT_EQ(handlerCalls, before);
}

TEST_F(EngineTest, HeaderBlockLimitBoundary) {
    // The block counts the request line, every field line and the blank line.
    auto request = [](size_t blockSize) {
        // Fills one field until the block has the wanted size. The text before the filling is 38
        // bytes and the two line ends after it are 4, so a block of 100 gets 58 letters. Below 42
        // the subtraction would wrap around.
        std::string head = "GET /small HTTP/1.1\r\nHost: x\r\nX-Fill: ";
        size_t fill = blockSize - head.size() - 4;
        return head + std::string(fill, 'f') + "\r\n\r\n";
    };
    // Tests the helper itself, since one byte of error there would move both sides of the
    // boundary.
    ASSERT_EQ(request(kHeaderLimit).size(), kHeaderLimit);
    {
        Connection conn("127.0.0.1", port());
        // A block of exactly the limit must still be accepted.
        conn.send(request(kHeaderLimit));
        auto a = conn.read();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->status, 200);
    }
    {
        Connection conn("127.0.0.1", port());
        // One byte more is the smallest block that must be refused.
        conn.send(request(kHeaderLimit + 1));
        auto a = conn.read();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(
            withoutDate(a->raw),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Date: D\r\nContent-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
        EXPECT_TRUE(conn.closedByPeer());
    }
}

TEST_F(EngineTest, RequestTargetForms) {
    struct Case {
        // The expected text is in the form testHandler gives for /target: method, target as sent,
        // raw path, raw query, decoded path, version.
        std::string target, seen;
    } cases[] = {
        {"/target", "GET|/target|/target||/target|1.1"},
        {"/target?a=1&b=%20", "GET|/target?a=1&b=%20|/target|a=1&b=%20|/target|1.1"},
        {"http://example.com/target?q", "GET|http://example.com/target?q|/target|q|/target|1.1"},
        {"/targe%74", "GET|/targe%74|/targe%74||/target|1.1"},
    };
    // The absolute form loses its scheme and host in the paths but keeps them in the target. %74
    // is the letter t, so the last target reads /target once decoded while its raw path keeps the
    // escape. The %20 in the query stays as it was sent.
    for (auto& c : cases) {
        SCOPED_TRACE(c.target);
        Connection conn("127.0.0.1", port());
        conn.send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        auto a = conn.read();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->body, c.seen);
    }
}

TEST_F(EngineTest, OptionsStarIsAnsweredByTheEngine) {
    // Taken just before the cases run, because other tests on the shared server have moved the
    // count already.
    int before = handlerCalls;
    // A body of exactly 4096 bytes is dropped and the connection goes on; 5000 bytes end it. This
    // bound is much lower than the 256 KiB allowed for a body that a handler left unread.
    runWireCases(
        port(), {
                    {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
                     "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
                    {"OPTIONS * with a small body",
                     "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'b'),
                     "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
                    {"OPTIONS * with a body over 4096 bytes",
                     "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
                     "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
                });
    EXPECT_EQ(handlerCalls, before + 2);  // the two follow-up GETs only
}

TEST_F(EngineTest, FileRangesGoOutWithSendfile) {
    testing::TempDir dir;
    std::string content = bigText(100000);
    testing::writeFile(dir.path() + "/f", content);
    int fd = ::open((dir.path() + "/f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto file = std::make_shared<fs::Fd>(fd);
    TestServer fileServer([file](ResponseWriter& w, Request&) -> boost::asio::awaitable<void> {
        // One byte for "<", 90000 from the file and two for the closing bracket and line feed. The
        // handler's length has to match the sum over text and file pieces, not the text alone.
        w.header().set("Content-Length", "90003");
        w.write("<");
        // The range starts at offset 10000 and runs to the last byte of the 100000 in the file.
        // The text there begins with 'q', so a wrong offset would show.
        w.writeFile(FileRange{file, 10000, 90000});
        w.write(">\n");
        co_return;
    });
    Connection conn("127.0.0.1", fileServer.port());
    conn.send("GET /f HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a = conn.read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "<" + content.substr(10000) + ">\n");

    // Many pieces, text and file in turn, without a length: one chunk.
    TestServer mixed([file](ResponseWriter& w, Request&) -> boost::asio::awaitable<void> {
        // The numbered labels and the 500 bytes left out between ranges make a swapped, repeated
        // or overlong piece visible. All pieces together are 6038 bytes, too many for a computed
        // length.
        for (int i = 0; i < 12; ++i) {
            w.write("[" + std::to_string(i) + "]");
            w.writeFile(FileRange{file, i * 1000, 500});
        }
        co_return;
    });
    // Built from the content in memory, independently of the file that the server reads.
    std::string expected;
    for (int i = 0; i < 12; ++i)
        expected += "[" + std::to_string(i) + "]" + content.substr(static_cast<std::size_t>(i) * 1000, 500);
    Connection conn2("127.0.0.1", mixed.port());
    conn2.send("GET /f HTTP/1.1\r\nHost: x\r\n\r\n");
    auto b = conn2.read();
    ASSERT_TRUE(b.has_value());
    // The handler set no length, so the framing must come from the engine's sum over all 24
    // pieces.
    EXPECT_TRUE(b->chunked);
    EXPECT_EQ(b->body, expected);
}

}  // namespace
}  // namespace scribrel::http
