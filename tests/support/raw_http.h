// A raw HTTP/1.x client for process-level tests: it sends exactly the bytes
// it is given and parses answers strictly, so framing can be checked byte
// for byte.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scribrel::testing {

struct Answer {
    std::string statusLine;  // "HTTP/1.1 200 OK"
    int status = 0;
    // Header fields in the order received, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // de-chunked
    bool chunked = false;
    std::string raw;  // the whole answer as received

    // The value of the first field named name (ASCII case ignored).
    std::optional<std::string> header(const std::string& name) const;
    int count(const std::string& name) const;
};

class Connection {
public:
    // Connects to host:port over TCP (IPv4 or IPv6 literal).
    Connection(const std::string& host, int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void send(const std::string& bytes);
    // Reads one answer. For a HEAD request pass head=true (no body follows).
    // Returns nullopt when the connection closed before a full answer.
    std::optional<Answer> read(bool head = false,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closed the connection (reads end of stream
    // within the timeout and nothing else arrives).
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Everything that arrives until the peer closes or the timeout passes.
    std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int fd() const { return fd_; }

private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};

// One request on a fresh connection: "METHOD target HTTP/1.1", Host and
// Connection: close, plus extra header lines (each ending in \r\n) and body.
std::optional<Answer> request(int port, const std::string& method, const std::string& target,
                              const std::string& extraHeaders = "", const std::string& body = "");

}  // namespace scribrel::testing
