// The listening socket: binding it at an address ("host:port") and the
// handle the engine serves on (listen.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "error/result.h"
#include "fs/fd.h"

namespace scribrel::http {

// A bound, listening TCP socket.
class Listener {
public:
    Listener(fs::Fd fd, int family, int port, std::string address)
        : fd_(std::move(fd)), family_(family), port_(port), address_(std::move(address)) {}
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

    // For serve(): hands the descriptor over and registers how to stop the
    // running loop.
    fs::Fd takeFd() { return std::move(fd_); }
    // False when stop() came first.
    bool onStop(std::function<void()> fn);
    void clearOnStop();
    bool stopped() const { return stopped_; }

private:
    fs::Fd fd_;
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

// Binds a TCP listening socket at address, "host:port" as in "127.0.0.1:8080",
// "[::1]:8080" or ":8080" (every local address); a host name is resolved. The
// error text names the operation, the network, the address and the cause:
// "listen tcp 127.0.0.1:8080: bind: address already in use".
Result<std::shared_ptr<Listener>> listen(std::string_view address);

}  // namespace scribrel::http
