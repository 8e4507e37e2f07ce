#include "http/connection.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/container/small_vector.hpp>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "http/diagnostic.h"
#include "http/framing.h"
#include "http/head_budget.h"
#include "http/io_context_pool.h"
#include "http/request_reader.h"

namespace scribrel::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::beast::flat_buffer;
using boost::system::error_code;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A request body the handler left unread is read and dropped up to this
// size so the connection can go on; a longer one ends the connection.
constexpr std::uint64_t kDrainLimit = 256 * 1024;
// OPTIONS * reads at most this much of a body.
constexpr std::uint64_t kOptionsBodyLimit = 4096;
// An idle connection keeps a read buffer of at most this capacity.
constexpr std::size_t kIdleBuffer = 4096;
constexpr std::size_t kMinRead = 512;
constexpr std::size_t kMaxRead = 64 * 1024;
// A connection whose next request is not there at its turn tries again at
// this many more turns before it waits for the socket.
constexpr int kTurnsMissed = 1;

enum class Next { kKeepGoing, kCloseGracefully, kAbort };

// How much to read next: what the buffer has room for, within bounds.
std::size_t readSize(const flat_buffer& buf) {
    return std::clamp(buf.capacity() - buf.size(), kMinRead, kMaxRead);
}

// Reads what has arrived without waiting; would_block when nothing has.
template <class Socket>
error_code readNow(Socket& s, flat_buffer& buf) {
    error_code ec;
    do {
        std::size_t n = s.read_some(buf.prepare(readSize(buf)), ec);
        buf.commit(n);
    } while (ec == asio::error::interrupted);
    if (ec == asio::error::try_again) ec = asio::error::would_block;
    return ec;
}

// Reads more into buf. The read is made here, and the event loop is asked
// only to say when the socket has something: a read the loop completes
// comes back through its queue, one more trip per request. Waiting after a
// read found nothing misses no data: whatever arrives later is a new event
// for the loop (the socket is registered edge-triggered).
template <class Socket>
asio::awaitable<error_code> readMore(Socket& s, flat_buffer& buf) {
    for (;;) {
        error_code ec = readNow(s, buf);
        if (ec != asio::error::would_block) co_return ec;
        auto [wec] = co_await s.async_wait(Socket::wait_read, kAwait);
        if (wec) co_return wec;
    }
}

// The event loop a socket's operations run on (every connection's is an
// io_context).
template <class Socket>
asio::io_context& loopOf(Socket& s) {
    return static_cast<asio::io_context&>(asio::query(s.get_executor(), asio::execution::context));
}

// The outcome of a write tried without waiting.
enum class Sent { kAll, kPart, kFailed };

// Writes what the socket takes at once; done is how many bytes that was.
template <class Socket, class Buffers>
Sent sendNow(Socket& s, const Buffers& buffers, std::size_t& done, int flags = 0) {
    error_code ec;
    done = s.send(buffers, flags, ec);
    if (!ec && done == asio::buffer_size(buffers)) return Sent::kAll;
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return Sent::kFailed;
    if (ec) done = 0;
    return Sent::kPart;
}

// Writes every byte of one of the engine's own texts (an interim or a
// refusal): first without waiting, then the rest as the socket takes it.
template <class Socket>
asio::awaitable<bool> sendAll(Socket& s, std::string_view bytes) {
    asio::const_buffer buffer(bytes.data(), bytes.size());
    std::size_t done = 0;
    Sent sent = sendNow(s, buffer, done);
    if (sent != Sent::kPart) co_return sent == Sent::kAll;
    auto [ec, written] = co_await asio::async_write(s, buffer + done, kAwait);
    co_return !ec;
}

// Sends what the socket takes at once of a part of a file, with sendfile;
// offset and left follow what went out.
template <class Socket>
Sent sendFileNow(Socket& s, int fd, off_t& offset, std::uint64_t& left) {
    static_assert(std::is_same_v<decltype(FileRange::offset), off_t> &&
                  std::is_same_v<decltype(FileRange::length), std::uint64_t>);
    while (left > 0) {
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30));
        ssize_t n = ::sendfile(s.native_handle(), fd, &offset, step);
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            continue;
        }
        // The file shrank under us: the promised length cannot be kept.
        if (n == 0) return Sent::kFailed;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? Sent::kPart : Sent::kFailed;
    }
    return Sent::kAll;
}

// Buffers gathered for one write: a few in place, more on the heap.
class Gather {
public:
    void add(const void* data, std::size_t size) {
        if (count_ < fixed_.size()) {
            fixed_[count_++] = asio::const_buffer(data, size);
            return;
        }
        if (more_.empty()) more_.assign(fixed_.begin(), fixed_.end());
        more_.emplace_back(data, size);
        ++count_;
    }
    bool empty() const { return count_ == 0; }
    void clear() {
        count_ = 0;
        more_.clear();
    }
    std::span<const asio::const_buffer> buffers() const {
        return more_.empty() ? std::span<const asio::const_buffer>(fixed_.data(), count_)
                             : std::span<const asio::const_buffer>(more_);
    }

private:
    std::array<asio::const_buffer, 8> fixed_;
    std::vector<asio::const_buffer> more_;
    std::size_t count_ = 0;
};

constexpr std::string_view kChunkEnd = "\r\n0\r\n\r\n";

// The size line of a chunked body, sent as one chunk.
struct ChunkHead {
    std::array<char, 24> text{};
    std::size_t size = 0;
};

// Adds the head and, where the framing sends a body, the chunk's size line.
void gatherHead(Gather& out, const Framing& f, const ResponseWriter& w, ChunkHead& chunk) {
    out.add(f.head.data(), f.head.size());
    if (f.sendBody && f.chunked) {
        int n = std::snprintf(chunk.text.data(), chunk.text.size(), "%llx\r\n",
                              static_cast<unsigned long long>(w.bodySize()));
        chunk.size = static_cast<std::size_t>(n);
        out.add(chunk.text.data(), chunk.size);
    }
}

// An answer on its way out, in the order of its parts: the head (with a
// chunked body's size line), then the body's pieces, texts gathered into as
// few writes as possible, files with sendfile, made pieces as they are made
// (each written before the next is made), then a chunked body's end. It is
// sent without waiting as far as the socket takes it; after a wait for the
// socket, sending goes on where it stopped. Most answers fit the socket's
// buffer and leave in the first try, without a coroutine of their own.
class Outgoing {
public:
    void start(const Framing& f, const ResponseWriter& w) {
        f_ = &f;
        w_ = &w;
        next_ = 0;
        headGathered_ = false;
        at_ = At::kGather;
    }

    // Sends what the socket takes now: Sent::kPart when the rest has to wait
    // for the socket, Sent::kFailed when the socket fails or a made piece
    // breaks the length the answer was framed with (the client could no
    // longer tell where the answer ends).
    template <class Socket>
    Sent sendNow(Socket& s);

    // Lets go of the references and of what a made piece held.
    void reset() {
        out_.clear();
        std::string().swap(piece_);
    }

private:
    enum class At { kGather, kFlush, kFile, kMade };

    bool bodyDone() const { return !f_->sendBody || next_ == w_->body().size(); }
    // What follows the gathered texts: the next piece, or nothing.
    void beginNext();
    Sent nextMade(BodySource& source);

    const Framing* f_ = nullptr;
    const ResponseWriter* w_ = nullptr;
    std::size_t next_ = 0;  // the body piece to go next
    bool headGathered_ = false;
    At at_ = At::kGather;
    Gather out_;
    std::size_t outDone_ = 0;
    int outFlags_ = 0;
    ChunkHead chunk_;
    off_t offset_ = 0;  // what is left of a file piece
    std::uint64_t left_ = 0;
    std::string piece_;  // the made piece being sent
    std::size_t pieceDone_ = 0;
    std::uint64_t made_ = 0;
    bool more_ = false;
};

void Outgoing::beginNext() {
    const BodyPiece& piece = w_->body()[next_];
    if (auto* file = std::get_if<FileRange>(&piece)) {
        offset_ = file->offset;
        left_ = file->length;
        at_ = At::kFile;
        return;
    }
    piece_.clear();
    pieceDone_ = 0;
    made_ = 0;
    more_ = true;
    at_ = At::kMade;
}

template <class Socket>
Sent Outgoing::sendNow(Socket& s) {
    const auto& body = w_->body();
    for (;;) {
        switch (at_) {
            case At::kGather: {
                if (!headGathered_) {
                    gatherHead(out_, *f_, *w_, chunk_);
                    headGathered_ = true;
                }
                if (f_->sendBody) {
                    for (; next_ < body.size(); ++next_) {
                        auto* text = std::get_if<std::string>(&body[next_]);
                        if (!text) break;
                        out_.add(text->data(), text->size());
                    }
                }
                const bool last = bodyDone();
                if (last && f_->sendBody && f_->chunked) out_.add(kChunkEnd.data(), kChunkEnd.size());
                // MSG_MORE while a file or a made piece follows: the texts leave
                // in one segment with its first bytes.
                outFlags_ = last ? 0 : MSG_MORE;
                outDone_ = 0;
                at_ = At::kFlush;
                break;
            }
            case At::kFlush: {
                if (!out_.empty()) {
                    std::size_t done = 0;
                    Sent sent;
                    if (outDone_ == 0 && out_.buffers().size() == 1) {
                        // One buffer alone (a file answer's head) goes as it
                        // is: cheaper than a gathered write.
                        sent = scribrel::http::sendNow(s, out_.buffers()[0], done, outFlags_);
                    } else if (outDone_ == 0) {
                        sent = scribrel::http::sendNow(s, out_.buffers(), done, outFlags_);
                    } else {
                        boost::beast::buffers_suffix<std::span<const asio::const_buffer>> rest(
                            out_.buffers());
                        rest.consume(outDone_);
                        sent = scribrel::http::sendNow(s, rest, done, outFlags_);
                    }
                    outDone_ += done;
                    if (sent != Sent::kAll) return sent;
                    out_.clear();
                }
                if (bodyDone()) return Sent::kAll;
                beginNext();
                break;
            }
            case At::kFile: {
                const auto& file = std::get<FileRange>(body[next_]);
                if (Sent sent = sendFileNow(s, file.file->get(), offset_, left_); sent != Sent::kAll)
                    return sent;
                ++next_;
                at_ = At::kGather;
                break;
            }
            case At::kMade: {
                BodySource& source = *std::get<std::unique_ptr<BodySource>>(body[next_]);
                while (pieceDone_ < piece_.size() || more_) {
                    if (pieceDone_ == piece_.size()) {
                        piece_.clear();
                        pieceDone_ = 0;
                        more_ = source.next(piece_);
                        made_ += piece_.size();
                        if (made_ > source.size()) return Sent::kFailed;
                        continue;
                    }
                    std::size_t done = 0;
                    // MSG_MORE while pieces follow, so that none leaves as a short segment.
                    Sent sent = scribrel::http::sendNow(
                        s, asio::const_buffer(piece_.data() + pieceDone_, piece_.size() - pieceDone_), done,
                        more_ ? MSG_MORE : 0);
                    pieceDone_ += done;
                    if (sent != Sent::kAll) return sent;
                }
                if (made_ != source.size()) return Sent::kFailed;
                ++next_;
                at_ = At::kGather;
                break;
            }
        }
    }
}

// Sends the rest of an answer whose first try left some, waiting for the
// socket as often as needed.
template <class Socket>
asio::awaitable<bool> sendRest(Socket& s, Outgoing& out) {
    for (;;) {
        auto [ec] = co_await s.async_wait(Socket::wait_write, kAwait);
        if (ec) co_return false;
        Sent sent = out.sendNow(s);
        if (sent != Sent::kPart) co_return sent == Sent::kAll;
    }
}

// The body of the request being served, read through the parser from the
// connection's buffer.
template <class Socket>
class ConnectionBody : public BodyReader {
public:
    ConnectionBody(Socket& s, flat_buffer& buf, RequestParser& p, bool expectContinue)
        : s_(s), buf_(buf), p_(p), expectContinue_(expectContinue) {}

    asio::awaitable<Result<std::string_view>> read() override {
        if (failed_) co_return Fail(*failed_);
        p_.clearBody();
        if (p_.done()) co_return std::string_view();
        if (expectContinue_ && !continued_) {
            continued_ = true;
            if (!co_await sendAll(s_, "HTTP/1.1 100 Continue\r\n\r\n"))
                co_return fail(Error("write: broken pipe"));
        }
        bool needRead = buf_.size() == 0;
        while (p_.body().empty() && !p_.done()) {
            if (needRead) {
                error_code ec = co_await readMore(s_, buf_);
                if (ec == asio::error::eof) co_return fail(Error("unexpected EOF"));
                if (ec) co_return fail(Error(ec.message()));
            }
            error_code ec;
            std::size_t used = p_.put(buf_.data(), ec);
            buf_.consume(used);
            needRead = ec == bhttp::error::need_more || (used == 0 && !ec) || buf_.size() == 0;
            if (ec && ec != bhttp::error::need_more) co_return fail(Error("malformed request body"));
        }
        co_return std::string_view(p_.body());
    }

    bool failed() const { return failed_.has_value(); }
    bool continueOwed() const { return expectContinue_ && !continued_; }

private:
    Result<std::string_view> fail(Error e) {
        failed_ = e;
        return Fail(std::move(e));
    }

    Socket& s_;
    flat_buffer& buf_;
    RequestParser& p_;
    bool expectContinue_;
    bool continued_ = false;
    std::optional<Error> failed_;
};

// Reads and drops what is left of the body, up to limit bytes. True when
// the body ended within the limit and the connection can go on.
template <class Socket>
asio::awaitable<bool> dropBody(ConnectionBody<Socket>& body, RequestParser& p, std::uint64_t limit) {
    if (body.failed() || body.continueOwed()) co_return false;
    if (!p.chunked()) {
        auto remaining = p.contentLengthRemaining();
        if (remaining && *remaining > limit) co_return false;
    }
    std::uint64_t dropped = 0;
    while (dropped <= limit) {
        auto piece = co_await body.read();
        if (!piece) co_return false;
        if (piece->empty()) co_return true;
        dropped += piece->size();
    }
    co_return false;
}

// Ends the connection so that the answer just written reaches the client:
// closing with unread input would reset the connection and could destroy the
// answer in flight, so the rest of the input is read (within a bound) first.
template <class Socket>
asio::awaitable<void> closeGracefully(Socket& s, flat_buffer& buf) {
    error_code ec;
    s.shutdown(Socket::shutdown_send, ec);
    buf.clear();
    buf.shrink_to_fit();
    std::array<char, 2048> sink;
    std::uint64_t drained = 0;
    while (!ec && drained < kDrainLimit) {
        auto [rec, n] = co_await s.async_read_some(asio::buffer(sink), kAwait);
        ec = rec;
        drained += n;
    }
    s.close(ec);
}

// Writes one of the engine's own answers; the connection closes after it.
template <class Socket>
asio::awaitable<Next> sendRefusal(Socket& s, const Refusal& r) {
    // A named string: a temporary held across co_await is not safe with g++ 12.
    std::string answer = plainAnswer(r.status, r.body);
    co_return co_await sendAll(s, answer) ? Next::kCloseGracefully : Next::kAbort;
}

// Where serving a request stands, for a request that is taken over by a
// coroutine part of the way (because something has to wait).
enum class Stage {
    kHead,       // reading its head
    kChecked,    // head read and checked: the handler (or OPTIONS *) is next
    kRefuse,     // one of the engine's own answers (Exchange::refusal) is due
    kAnswering,  // the handler was called; Exchange::answering is what it returned
    kDrain,      // answered; the unread rest of the body goes next
    kFrame,      // answered, the body read: framing and sending are next
    kSending,    // framed, and the first try left part of it
};

// What serving one request needs besides the socket: the parser, the body
// the handler reads, the answer and the buffer its head is written into, and
// where serving it stands. It lives outside any coroutine frame (the event
// loop reuses frames only up to about 1 KiB) and goes back to a small
// per-thread free list afterwards, so that a request normally allocates none
// of it.
template <class Socket>
struct Exchange {
    std::optional<RequestParser> parser;
    std::optional<ConnectionBody<Socket>> body;
    ResponseWriter writer;
    FramingInput in;
    Framing framing;
    Outgoing out;
    // Beast counts its limit from the end of the request line; the block is
    // measured here as a whole, request line and blank line included.
    std::size_t headerBytes = 0;
    std::optional<Refusal> refusal;
    asio::awaitable<void> answering;
};

template <class Socket>
class ExchangePool {
public:
    struct Return {
        void operator()(Exchange<Socket>* e) const { ExchangePool::giveBack(e); }
    };
    using Lease = std::unique_ptr<Exchange<Socket>, Return>;

    static Lease take() {
        auto& spare = freeList();
        Exchange<Socket>* e;
        if (spare.empty()) {
            e = new Exchange<Socket>;
        } else {
            e = spare.back().release();
            spare.pop_back();
        }
        e->parser.emplace();
        e->headerBytes = 0;
        return Lease(e);
    }

private:
    static constexpr std::size_t kKept = 16;

    static std::vector<std::unique_ptr<Exchange<Socket>>>& freeList() {
        thread_local std::vector<std::unique_ptr<Exchange<Socket>>> spare;
        return spare;
    }
    static void giveBack(Exchange<Socket>* e) {
        std::unique_ptr<Exchange<Socket>> owned(e);
        auto& spare = freeList();
        if (spare.size() >= kKept) return;
        owned->answering = {};
        owned->refusal.reset();
        owned->body.reset();
        owned->parser.reset();
        owned->writer.reset();
        owned->out.reset();
        spare.push_back(std::move(owned));
    }
};

template <class Socket>
using Lease = typename ExchangePool<Socket>::Lease;

// How reading a head with what has arrived went.
enum class Head { kDone, kWait, kRefused, kEnded };

// Parses what the buffer holds of the head and reads what has arrived
// without waiting, until the head is whole (kDone), nothing more has come
// (kWait), the engine refuses it (kRefused, e.refusal set) or the input
// ended or failed (kEnded: nobody is left to answer).
template <class Socket>
Head readHeadNow(Socket& s, flat_buffer& buf, Exchange<Socket>& e) {
    RequestParser& p = *e.parser;
    for (;;) {
        error_code ec;
        if (buf.size() > 0) {
            std::size_t used = p.put(buf.data(), ec);
            buf.consume(used);
            e.headerBytes += used;
            bool done = !ec && p.headerDone();
            if ((done && e.headerBytes > kHeaderLimit) ||
                (!done && e.headerBytes + buf.size() > kHeaderLimit))
                ec = bhttp::error::header_limit;
            if (ec && ec != bhttp::error::need_more) {
                e.refusal =
                    refusalFor(ec, std::string_view(static_cast<const char*>(buf.data().data()), buf.size()));
                return Head::kRefused;
            }
            if (done) return Head::kDone;
            if (!ec && used > 0) continue;
        }
        error_code rec = readNow(s, buf);
        if (rec == asio::error::would_block) return Head::kWait;
        if (rec) return Head::kEnded;
    }
}

// After the head: the engine's checks, the body the handler reads and what
// the framing needs to know of the request. False when the request is
// refused (e.refusal set).
template <class Socket>
bool prepare(Socket& s, flat_buffer& buf, Exchange<Socket>& e) {
    RequestParser& p = *e.parser;
    if (auto refusal = p.check()) {
        e.refusal = std::move(refusal);
        return false;
    }
    Request& req = p.request();
    bool http11 = req.versionMinor >= 1;
    e.body.emplace(s, buf, p, p.expectContinue() && http11 && !p.done());
    req.body = &*e.body;
    e.in = FramingInput{};
    e.in.head = req.verb == Method::kHead;
    e.in.http11 = http11;
    e.in.namedConnection = p.connectionClose() || p.connectionKeepAlive();
    e.in.keepAlive = !p.connectionClose() && (http11 || p.connectionKeepAlive());
    return true;
}

// OPTIONS *: answered by the engine, before any handler (the server's own
// capabilities).
template <class Socket>
bool optionsStar(Exchange<Socket>& e) {
    Request& req = e.parser->request();
    return req.verb == Method::kOptions && req.target == "*";
}

// The generic 500 for a handler that threw; the cause goes to the log.
template <class Socket>
void handlerFailed(Exchange<Socket>& e) {
    const Request& req = e.parser->request();
    writeDiagnostic(handlerFailureLine(req.method, req.target, std::current_exception()));
    e.refusal = Refusal{500, "500 Internal Server Error"};
}

// Calls the handler, which either answers at once (an empty awaitable) or
// returns what is left to await. False when it threw.
template <class Socket>
bool callHandler(Exchange<Socket>& e, const RequestHandler& handler) {
    try {
        e.answering = handler(e.writer, e.parser->request());
        return true;
    } catch (...) {
        handlerFailed(e);
        return false;
    }
}

// Frames the answer and sends what the socket takes at once.
template <class Socket>
Sent frameAndSend(Socket& s, Exchange<Socket>& e) {
    if (e.body->failed()) e.in.keepAlive = false;
    Framing& f = e.framing;
    f = frame(e.writer, e.in, std::move(f.head));
    e.out.start(f, e.writer);
    return e.out.sendNow(s);
}

// What serving a request without waiting came to.
enum class Now { kKeepGoing, kClose, kEnd, kLater };

// Serves the request the buffer begins with as far as that goes without
// waiting: the whole of it when its head is there, the handler answers at
// once, no body is left unread and the socket takes the answer (the usual
// case, with no coroutine). kLater when something has to wait or the
// engine answers itself: stage says where a coroutine (serveOne) goes on.
template <class Socket>
Now serveNow(Socket& s, flat_buffer& buf, const RequestHandler& handler, Exchange<Socket>& e, Stage& stage) {
    switch (readHeadNow(s, buf, e)) {
        case Head::kDone:
            break;
        case Head::kWait:
            stage = Stage::kHead;
            return Now::kLater;
        case Head::kRefused:
            stage = Stage::kRefuse;
            return Now::kLater;
        case Head::kEnded:
            return Now::kEnd;
    }
    if (!prepare(s, buf, e)) {
        stage = Stage::kRefuse;
        return Now::kLater;
    }
    if (optionsStar(e)) {
        stage = Stage::kChecked;
        return Now::kLater;
    }
    if (!callHandler(e, handler)) {
        stage = Stage::kRefuse;
        return Now::kLater;
    }
    if (e.answering.valid()) {
        stage = Stage::kAnswering;
        return Now::kLater;
    }
    if (e.in.keepAlive && !e.parser->done()) {
        stage = Stage::kDrain;
        return Now::kLater;
    }
    switch (frameAndSend(s, e)) {
        case Sent::kAll:
            return e.framing.close ? Now::kClose : Now::kKeepGoing;
        case Sent::kPart:
            stage = Stage::kSending;
            return Now::kLater;
        case Sent::kFailed:
            break;
    }
    return Now::kEnd;
}

// Serves a request from stage on, waiting wherever it has to: the same
// steps as serveNow.
template <class Socket>
asio::awaitable<Next> serveOne(Socket& s, flat_buffer& buf, const RequestHandler& handler,
                               Lease<Socket> exchange, Stage stage) {
    Exchange<Socket>& e = *exchange;
    if (stage == Stage::kHead) {
        // Made only when the head has to wait for more of itself.
        std::optional<HeadHold> unfinished;
        for (;;) {
            Head head = readHeadNow(s, buf, e);
            if (head == Head::kDone) break;
            // End of input here, within a request or between two, leaves
            // nobody to answer.
            if (head == Head::kEnded) co_return Next::kAbort;
            if (head == Head::kRefused) co_return co_await sendRefusal(s, *e.refusal);
            // What the wait holds counts against the process's budget for
            // unfinished heads; past it the oldest of them are closed.
            if (!unfinished)
                unfinished.emplace(s.get_executor(), [&s] {
                    error_code ignored;
                    s.cancel(ignored);
                });
            if (!unfinished->hold(buf.capacity())) co_return Next::kAbort;
            auto [wec] = co_await s.async_wait(Socket::wait_read, kAwait);
            if (wec) co_return Next::kAbort;
        }
        unfinished.reset();
        stage = prepare(s, buf, e) ? Stage::kChecked : Stage::kRefuse;
    }
    if (stage == Stage::kChecked) {
        if (optionsStar(e)) {
            if (!co_await dropBody(*e.body, *e.parser, kOptionsBodyLimit)) e.in.keepAlive = false;
            e.writer.writeHeader(200);
            stage = Stage::kFrame;
        } else {
            stage = callHandler(e, handler) ? Stage::kAnswering : Stage::kRefuse;
        }
    }
    if (stage == Stage::kAnswering) {
        bool crashed = false;
        try {
            if (e.answering.valid()) co_await std::move(e.answering);
        } catch (...) {
            crashed = true;
            handlerFailed(e);
        }
        stage = crashed ? Stage::kRefuse : Stage::kDrain;
    }
    if (stage == Stage::kRefuse) co_return co_await sendRefusal(s, *e.refusal);
    if (stage == Stage::kDrain) {
        if (e.in.keepAlive && !e.parser->done() && !co_await dropBody(*e.body, *e.parser, kDrainLimit))
            e.in.keepAlive = false;
        stage = Stage::kFrame;
    }
    if (stage == Stage::kFrame) {
        Sent sent = frameAndSend(s, e);
        if (sent == Sent::kFailed) co_return Next::kAbort;
        if (sent == Sent::kAll) co_return e.framing.close ? Next::kCloseGracefully : Next::kKeepGoing;
    }
    if (!co_await sendRest(s, e.out)) co_return Next::kAbort;
    co_return e.framing.close ? Next::kCloseGracefully : Next::kKeepGoing;
}

// A connection between its requests: the socket and the handler, kept in
// one place that does not move while a wait refers to it.
template <class Socket>
struct Connection {
    Socket socket;
    const RequestHandler& handler;
};

template <class Socket>
using Owned = std::unique_ptr<Connection<Socket>>;

template <class Socket>
class Turns;

// A connection while it serves requests: with its read buffer, which the
// body of the request being served refers to (so it stays in one place
// too). A quiet connection gives the buffer up.
template <class Socket>
struct Active {
    Owned<Socket> c;
    flat_buffer buf;
    // The loop's connections waiting for their turn, once looked up.
    Turns<Socket>* turns = nullptr;
    // How many turns in a row found nothing to read.
    int missed = 0;
};

template <class Socket>
using ActivePtr = std::unique_ptr<Active<Socket>>;

template <class Socket>
void serveRequests(ActivePtr<Socket> a, bool readFirst) noexcept;

// The connections of a loop that wait for their turn to read their next
// request, given their turns by one posted operation instead of one each
// (every operation the loop runs takes its mutex). Used only by the thread
// that runs the loop alone; elsewhere each connection posts its own turn.
template <class Socket>
class Turns : public asio::execution_context::service {
public:
    // The name asio looks the service up by.
    static inline asio::execution_context::id id;  // NOLINT(readability-identifier-naming)

    explicit Turns(asio::execution_context& context) : service(context) {}

    // Lets a's connection read its next request once the loop has run what
    // it has queued so far.
    void wait(asio::io_context& loop, ActivePtr<Socket> a) {
        waiting_.push_back(std::move(a));
        if (waiting_.size() == 1) asio::post(loop, Due{this});
    }

private:
    // The turn of every connection that is waiting.
    struct Due {
        Turns* turns;
        void operator()() const {
            std::vector<ActivePtr<Socket>> due = std::move(turns->spare_);
            due.swap(turns->waiting_);
            for (auto& a : due) serveRequests(std::move(a), true);
            due.clear();
            turns->spare_ = std::move(due);
        }
    };

    // The loop ends: the waiting connections end with it, while its reactor
    // (set up before this service) is still there.
    void shutdown() override {
        waiting_.clear();
        spare_.clear();
    }

    std::vector<ActivePtr<Socket>> waiting_;
    std::vector<ActivePtr<Socket>> spare_;  // its room kept for the next turn
};

// Lets the loop's other work go first, then serves a's next request.
template <class Socket>
void takeTurn(ActivePtr<Socket> a) {
    asio::io_context& loop = loopOf(a->c->socket);
    if (IoContextPool::loopOfThisThreadAlone() != &loop) {
        asio::post(loop, [a = std::move(a)]() mutable { serveRequests(std::move(a), true); });
        return;
    }
    if (!a->turns) a->turns = &asio::use_service<Turns<Socket>>(loop);
    Turns<Socket>& turns = *a->turns;
    turns.wait(loop, std::move(a));
}

// Waits until the quiet connection has something to read, holding nothing
// but the connection itself: no coroutine frame and no read buffer, which
// make up most of what a connection costs.
template <class Socket>
void waitQuietly(Owned<Socket> c) {
    Socket& s = c->socket;
    s.async_wait(Socket::wait_read, [c = std::move(c)](error_code ec) mutable {
        if (ec) {
            c->socket.close(ec);
            return;
        }
        serveRequests(ActivePtr<Socket>(new Active<Socket>{std::move(c), {}}), true);
    });
}

// Serves the rest of a request that had to wait, from stage on, then goes
// on with the connection's next requests (kClose: closes it gracefully).
template <class Socket>
asio::awaitable<void> serveLater(ActivePtr<Socket> a, Lease<Socket> exchange, std::optional<Stage> stage) {
    Socket& s = a->c->socket;
    Next next = Next::kCloseGracefully;
    if (stage) next = co_await serveOne(s, a->buf, a->c->handler, std::move(exchange), *stage);
    if (next == Next::kKeepGoing) {
        serveRequests(std::move(a), false);
        co_return;
    }
    if (next == Next::kCloseGracefully) co_await closeGracefully(s, a->buf);
    error_code ec;
    s.close(ec);
}

// Serves requests one after another while they keep coming, and hands the
// connection to waitQuietly when the client goes quiet. A request served
// without waiting (serveNow) takes no coroutine; one that has to wait goes
// on in serveLater, which comes back here afterwards. readFirst: read at
// once (the socket has something to read already).
template <class Socket>
void serveRequests(ActivePtr<Socket> a, bool readFirst) noexcept {
    try {
        Socket& s = a->c->socket;
        flat_buffer& buf = a->buf;
        for (;;) {
            if (buf.size() == 0) {
                // Between requests the connection holds only a small buffer.
                if (buf.capacity() > kIdleBuffer) buf.shrink_to_fit();
                // The next request is seldom there the moment the answer has
                // gone: reading at once would mostly find nothing and cost a
                // system call. Letting the other connections of this loop go
                // first gives the client time to send it.
                if (!readFirst) {
                    takeTurn(std::move(a));
                    return;
                }
                readFirst = false;
                error_code rec = readNow(s, buf);
                if (rec == asio::error::would_block) {
                    // A request late for its turn is mostly there at the
                    // next: waiting for the socket instead would cost an
                    // epoll_ctl (asio arms the socket again for each wait)
                    // and an event. A connection quiet for longer waits.
                    if (a->missed < kTurnsMissed) {
                        ++a->missed;
                        takeTurn(std::move(a));
                        return;
                    }
                    waitQuietly(std::move(a->c));
                    return;
                }
                if (rec) break;
                a->missed = 0;
            } else if (buf.capacity() > kIdleBuffer && buf.size() <= kIdleBuffer / 2) {
                buf.shrink_to_fit();
            }
            Lease<Socket> exchange = ExchangePool<Socket>::take();
            Stage stage = Stage::kHead;
            Now now = serveNow(s, buf, a->c->handler, *exchange, stage);
            if (now == Now::kKeepGoing) continue;
            if (now == Now::kEnd) break;
            std::optional<Stage> from;
            if (now == Now::kLater)
                from = stage;
            else
                exchange.reset();
            auto executor = s.get_executor();
            asio::co_spawn(executor, serveLater(std::move(a), std::move(exchange), from), asio::detached);
            return;
        }
        error_code ec;
        s.close(ec);
    } catch (...) {
        // Out of memory, most likely: the connection ends (closed with a).
    }
}

}  // namespace

std::string handlerFailureLine(std::string_view method, std::string_view target, std::exception_ptr failure) {
    std::string line = "http: handler failed on ";
    line.append(method).append(" ").append(target).append(": ");
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        line += e.what();
    } catch (...) {
        line += "an exception that is no std::exception";
    }
    return line;
}

template <class Socket>
asio::awaitable<void> serveConnection(Socket s, const RequestHandler& handler) {
    error_code ec;
    // Writes are tried directly first and must never wait; sendfile needs
    // the descriptor itself non-blocking.
    s.non_blocking(true, ec);
    serveRequests(ActivePtr<Socket>(
                      new Active<Socket>{Owned<Socket>(new Connection<Socket>{std::move(s), handler}), {}}),
                  false);
    co_return;
}

template asio::awaitable<void> serveConnection(asio::ip::tcp::socket, const RequestHandler&);
template asio::awaitable<void> serveConnection(asio::local::stream_protocol::socket, const RequestHandler&);

}  // namespace scribrel::http
