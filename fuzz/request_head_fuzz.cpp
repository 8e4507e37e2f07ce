// The engine's request reader against the Beast parser it replaced
// (beast_request_parser.h), driven as the connection drives them: the same
// bytes, arriving in the same pieces, read head first (with the engine's
// measure of the whole head), then the engine's checks, then the body, then
// the next request on the connection. Any difference in what comes out
// aborts: the refusal (and the parser error behind it), the request line,
// the fields, the framing, the body's bytes, or where the input ran out.
//
// Each input runs whole, a byte at a time, and in pieces of sizes drawn
// from a hash of the input, once with the engine's head limit and once with
// a small one, so that every limit path is reached by short inputs.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/beast_request_parser.h"
#include "http/request_reader.h"

namespace {

using namespace scribrel::http;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

bool headerDone(const RequestParser& p) {
    return p.headerDone();
}
bool headerDone(const beast_reference::RequestParser& p) {
    return p.is_header_done();
}
bool finished(const RequestParser& p) {
    return p.done();
}
bool finished(const beast_reference::RequestParser& p) {
    return p.is_done();
}
std::optional<std::uint64_t> remaining(const RequestParser& p) {
    return p.contentLengthRemaining();
}
std::optional<std::uint64_t> remaining(const beast_reference::RequestParser& p) {
    auto r = p.content_length_remaining();
    return r ? std::optional<std::uint64_t>(*r) : std::nullopt;
}

// The input as it arrives: pieces of the given sizes, the last one as long
// as what is left.
class Wire {
public:
    Wire(std::string_view input, std::vector<std::size_t> pieces)
        : input_(input), pieces_(std::move(pieces)) {}
    // Appends the next piece to buf; false at the end of the input.
    bool arrive(std::string& buf) {
        if (at_ == input_.size()) return false;
        std::size_t n = next_ < pieces_.size() ? pieces_[next_++] : input_.size() - at_;
        n = std::min(std::max<std::size_t>(n, 1), input_.size() - at_);
        buf.append(input_.substr(at_, n));
        at_ += n;
        return true;
    }

private:
    std::string_view input_;
    std::vector<std::size_t> pieces_;
    std::size_t at_ = 0;
    std::size_t next_ = 0;
};

template <class Parser>
std::string describe(Parser& p) {
    Request& r = p.request();
    std::string out = "method=" + r.method + " verb=" + std::to_string(static_cast<int>(r.verb)) +
                      " target=" + r.target + " version=" + std::to_string(r.versionMajor) + "." +
                      std::to_string(r.versionMinor) + "\n";
    for (const auto& [name, value] : r.headers.all()) out += "field " + name + ": " + value + "\n";
    out += "expect=" + std::to_string(p.expectContinue()) + " close=" + std::to_string(p.connectionClose()) +
           " keep-alive=" + std::to_string(p.connectionKeepAlive()) + "\n";
    return out;
}

// What the connection would make of the input: one line per thing it
// found, up to the first refusal or the end of the input.
template <class Parser>
std::string run(std::string_view input, std::vector<std::size_t> pieces, std::size_t limit) {
    Wire wire(input, std::move(pieces));
    std::string buf;
    std::string out;
    for (int request = 0; request < 4; ++request) {
        Parser p(limit);
        std::size_t headerBytes = 0;
        for (;;) {
            error_code ec;
            if (!buf.empty()) {
                std::size_t used = p.put(boost::asio::buffer(buf), ec);
                buf.erase(0, used);
                headerBytes += used;
                bool done = !ec && headerDone(p);
                if ((done && headerBytes > limit) || (!done && headerBytes + buf.size() > limit))
                    ec = bhttp::error::header_limit;
                if (ec && ec != bhttp::error::need_more) {
                    Refusal r = refusalFor(ec, buf);
                    return out + "refused " + std::to_string(r.status) + " " + r.body + " (" + ec.message() +
                           ")\n";
                }
                if (done) break;
                if (!ec && used > 0) continue;
            }
            if (!wire.arrive(buf)) return out + "input ends in the head\n";
        }
        out += describe(p);
        if (auto refusal = p.check())
            return out + "refused " + std::to_string(refusal->status) + " " + refusal->body + "\n";
        Request& r = p.request();
        auto left = remaining(p);
        out += "path=" + r.path + " raw=" + r.rawPath + " query=" + r.rawQuery +
               " chunked=" + std::to_string(p.chunked()) + " done=" + std::to_string(finished(p)) +
               " length=" + (left ? std::to_string(*left) : "none") + "\n";
        // The body, read as the connection reads it.
        bool needRead = buf.empty();
        while (!finished(p)) {
            if (needRead && !wire.arrive(buf)) return out + "input ends in the body\n";
            error_code ec;
            std::size_t used = p.put(boost::asio::buffer(buf), ec);
            buf.erase(0, used);
            needRead = ec == bhttp::error::need_more || (used == 0 && !ec) || buf.empty();
            if (ec && ec != bhttp::error::need_more) return out + "malformed body (" + ec.message() + ")\n";
            if (!p.body().empty()) out += "body " + p.body() + "\n";
            p.clearBody();
        }
        out += "request ends\n";
    }
    return out;
}

std::uint64_t hashOf(std::string_view s, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

void compare(std::string_view input, const std::vector<std::size_t>& pieces, std::size_t limit) {
    std::string ours = run<RequestParser>(input, pieces, limit);
    std::string beast = run<beast_reference::RequestParser>(input, pieces, limit);
    if (ours == beast) return;
    std::fprintf(stderr, "limit %zu, pieces", limit);
    for (auto n : pieces) std::fprintf(stderr, " %zu", n);
    std::fprintf(stderr, "\n--- ours:\n%s--- Beast's:\n%s", ours.c_str(), beast.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    compare(input, {}, kHeaderLimit);
    compare(input, std::vector<std::size_t>(size, 1), kHeaderLimit);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        std::uint64_t h = hashOf(input, seed);
        std::vector<std::size_t> pieces;
        for (std::size_t total = 0; total < size;) {
            h = h * 6364136223846793005ull + 1442695040888963407ull;
            // Mostly short pieces, now and then a long one.
            std::size_t n = (h >> 60) == 0 ? 1 + (h >> 33) % 512 : 1 + (h >> 33) % 24;
            pieces.push_back(n);
            total += n;
        }
        compare(input, pieces, seed == 3 ? 8 + (h >> 20) % 200 : kHeaderLimit);
    }
    return 0;
}
