// The listening socket: splitting "host:port", resolving the host, binding.
// listen() in server.h is the entry point; this header gives the Listener
// itself, for the engine and for tests that need the chosen port.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "error/result.h"

namespace scribrel::http {

class Listener {
public:
    Listener(int fd, int family, int port, std::string address)
        : fd_(fd), family_(family), port_(port), address_(std::move(address)) {}
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The bound port (the one the system chose for port 0).
    int port() const { return port_; }
    // The bound address as "127.0.0.1:8080", "[::1]:8080" or ":8080".
    const std::string& address() const { return address_; }
    int family() const { return family_; }

    // Makes a running serve() return (for tests and tools; the server itself
    // never stops). Safe from any thread, also before serve() starts.
    void stop();

    // For serve(): hands the descriptor over (the caller closes it) and
    // registers how to stop the running loop.
    int takeFd() { return std::exchange(fd_, -1); }
    // False when stop() came first.
    bool onStop(std::function<void()> fn);
    void clearOnStop();
    bool stopped() const { return stopped_; }

private:
    int fd_;
    int family_;
    int port_;
    std::string address_;
    std::mutex mu_;
    std::function<void()> stopFn_;
    std::atomic<bool> stopped_{false};
};

struct HostPort {
    std::string host;
    std::string port;
};

// Splits "host:port", "[v6]:port" or ":port"; the error text is the cause
// as in "address ::1:8080: too many colons in address".
Result<HostPort> splitHostPort(std::string_view address);

}  // namespace scribrel::http
