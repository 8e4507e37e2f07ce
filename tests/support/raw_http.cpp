/*
 * Sends raw request bytes over a blocking TCP socket and cuts the answers out of one receive
 * buffer. Bytes pass from the socket through fill into buf_; read, closedByPeer and readAll differ
 * in when they stop filling. read takes out just the answer it parsed, so the bytes of a following
 * answer wait in buf_ for the next call. Once the stream has ended, eof_ stays set and fill
 * receives nothing more, though buffered answers can still be read.
 */
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace scribrel::testing {

std::optional<std::string> Answer::header(const std::string& name) const {
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

// Shows a field sent twice, which header hides by returning the first match.
int Answer::count(const std::string& name) const {
    int n = 0;
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) ++n;
    return n;
}

Connection::Connection(const std::string& host, int port) {
    sockaddr_storage ss{};
    socklen_t len;
    if (host.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    fd_ = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        // errno is saved before close, which may change it. The socket is closed here because no
        // destructor runs for an object whose constructor throws.
        int e = errno;
        close(fd_);
        fd_ = -1;
        throw std::runtime_error(std::string("connect: ") + std::strerror(e));
    }
    // Without Nagle's delay, a request sent in several small pieces goes out piece by piece
    // instead of waiting for acknowledgements.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

void Connection::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, and so an exception,
        // where SIGPIPE would end the test program. A send may take fewer bytes than asked, hence
        // the loop.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        off += static_cast<size_t>(n);
    }
}

// Does one receive and appends what came. False means that the deadline passed, poll failed or the
// stream ended; eof_ tells the last case, which also covers a receive error, from the others.
bool Connection::fill(std::chrono::steady_clock::time_point deadline) {
    if (eof_) return false;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
}

std::optional<Answer> Connection::read(bool head, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(deadline)) return std::nullopt;
    Answer a;
    // Keeps the line end of the last header line, so each line in block ends in \r\n and the
    // searches below find it.
    std::string block = buf_.substr(0, end + 2);
    size_t pos = block.find("\r\n");
    a.statusLine = block.substr(0, pos);
    // In "HTTP/1.1 200 OK" the code stands at offsets 9 to 11; a shorter line leaves status at 0.
    if (a.statusLine.size() >= 12) a.status = std::stoi(a.statusLine.substr(9, 3));
    pos += 2;
    while (pos < block.size()) {
        size_t eol = block.find("\r\n", pos);
        std::string line = block.substr(pos, eol - pos);
        size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers.emplace_back(line.substr(0, colon), value);
        pos = eol + 2;
    }
    size_t consumed = end + 4;
    // Decided before the length fields are looked at: an answer to HEAD may carry the
    // Content-Length of a body that is not sent, and waiting for it would use up the timeout.
    bool noBody = head || a.status == 204 || a.status == 304 || (a.status >= 100 && a.status < 200);
    auto te = a.header("Transfer-Encoding");
    auto cl = a.header("Content-Length");
    if (noBody) {
    } else if (te && te->find("chunked") != std::string::npos) {
        a.chunked = true;
        // p walks over the chunks while buf_ only grows, so offsets stay valid across fill. With
        // "5\r\nhello\r\n0\r\n\r\n" it moves 3 to the data, 10 past it, 13 past the zero size and
        // 15 past the empty line.
        size_t p = consumed;
        for (;;) {
            size_t eol;
            while ((eol = buf_.find("\r\n", p)) == std::string::npos)
                if (!fill(deadline)) return std::nullopt;
            size_t size = std::stoul(buf_.substr(p, eol - p), nullptr, 16);
            p = eol + 2;
            if (size == 0) {
                while ((eol = buf_.find("\r\n", p)) == std::string::npos)
                    if (!fill(deadline)) return std::nullopt;
                p = eol + 2;  // no trailers expected
                break;
            }
            while (buf_.size() < p + size + 2)
                if (!fill(deadline)) return std::nullopt;
            a.body.append(buf_, p, size);
            p += size + 2;
        }
        consumed = p;
    } else if (cl) {
        size_t n = std::stoul(*cl);
        while (buf_.size() < consumed + n)
            if (!fill(deadline)) return std::nullopt;
        a.body = buf_.substr(consumed, n);
        consumed += n;
    } else {
        // With neither field the end of the stream ends the body, so a timeout gives nullopt
        // rather than a partial body.
        while (fill(deadline)) {
        }
        if (!eof_) return std::nullopt;
        a.body = buf_.substr(consumed);
        consumed = buf_.size();
    }
    // Reached by complete answers only. The earlier nullopt returns leave buf_ as it is, so a
    // later read starts again at the same answer.
    a.raw = buf_.substr(0, consumed);
    buf_.erase(0, consumed);
    return a;
}

bool Connection::closedByPeer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t before = buf_.size();
    while (fill(deadline)) {
    }
    // Bytes buffered before the call do not count against it; one new byte does, even if the
    // stream then ends.
    return eof_ && buf_.size() == before;
}

std::string Connection::readAll(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    std::string all;
    all.swap(buf_);
    return all;
}

std::optional<Answer> request(int port, const std::string& method, const std::string& target,
                              const std::string& extraHeaders, const std::string& body) {
    Connection c("127.0.0.1", port);
    std::string req =
        method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extraHeaders;
    if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    c.send(req);
    return c.read(method == "HEAD");
}

}  // namespace scribrel::testing
