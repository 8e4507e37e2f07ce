/*
 * Turns an address text into a bound, listening TCP socket and lets another thread end the loop
 * that serves on it. listen() splits the text, checks the port, then either binds the wildcard,
 * IPv6 first, or resolves the host and picks one address; both ways end in bindTo(), which makes
 * the socket and reads back the port it got. The resulting Listener carries the stop state: one
 * mutex orders the stop function and the stopped flag, so a stop that comes before the function is
 * registered is not lost.
 */
#include "http/listener.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace scribrel::http {

void Listener::stop() {
    // The stop function runs under the lock: serve() clears it, under the same
    // lock, before it tears its event loops down, so they outlive this call.
    std::lock_guard lock(mu_);
    // Set under the lock that onStop() also takes: either the function is already there and is
    // called below, or onStop() sees the flag and refuses. The function must not call stop(),
    // onStop() or clearOnStop() on this Listener, as the mutex is not recursive.
    stopped_ = true;
    if (stopFn_) stopFn_();
}

bool Listener::onStop(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    stopFn_ = std::move(fn);
    return true;
}

// Waits for a stop() that is inside the function, so what the function uses may be destroyed once
// this returns.
void Listener::clearOnStop() {
    std::lock_guard lock(mu_);
    stopFn_ = nullptr;
}

Result<HostPort> splitHostPort(std::string_view a) {
    auto fail = [&](const char* why) { return Fail(Error("address " + std::string(a) + ": " + why)); };
    // The last colon splits off the port: "::1:8080" leaves the host "::1", refused below for its
    // colons. An empty text has no colon and returns before front() is read.
    auto i = a.rfind(':');
    if (i == std::string_view::npos) return fail("missing port in address");
    std::string_view host;
    size_t j = 0, k = 0;
    if (a.front() == '[') {
        auto end = a.find(']');
        if (end == std::string_view::npos) return fail("missing ']' in address");
        if (end + 1 == a.size()) return fail("missing port in address");
        // The last colon must directly follow the bracket: "[::1]:80:90" has a later one,
        // "[::1]x:80" has something in between.
        if (end + 1 != i) {
            if (a[end + 1] == ':') return fail("too many colons in address");
            return fail("missing port in address");
        }
        host = a.substr(1, end - 1);
        j = 1;
        k = end + 1;
    } else {
        host = a.substr(0, i);
        if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    }
    // j and k step over the brackets already matched, so a stray one is found in host or port;
    // without brackets both are 0 and the whole text is searched.
    if (a.substr(j).find('[') != std::string_view::npos) return fail("unexpected '[' in address");
    if (a.substr(k).find(']') != std::string_view::npos) return fail("unexpected ']' in address");
    return HostPort{std::string(host), std::string(a.substr(i + 1))};
}

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* p) const { ::freeaddrinfo(p); }
};

// "127.0.0.1:8080", "[::1]:8080", or ":8080" for the wildcard.
std::string showAddress(const sockaddr_storage& ss, int port, bool wildcard) {
    std::string p = std::to_string(port);
    if (wildcard) return ":" + p;
    char text[INET6_ADDRSTRLEN + 16] = {};
    if (ss.ss_family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
        return std::string(text) + ":" + p;
    }
    auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
    std::string host(text);
    // A nonzero scope is shown by interface, as in "[fe80::1%eth0]:8080", or by number when no
    // name is found.
    if (sin6->sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        host += "%";
        host += ::if_indextoname(sin6->sin6_scope_id, name) ? name : std::to_string(sin6->sin6_scope_id);
    }
    return "[" + host + "]:" + p;
}

std::string describeLookup(int rc) {
    if (rc == EAI_NONAME || rc == EAI_NODATA) return "no such host";
    // Here the cause is in errno, to be read before another call changes it.
    if (rc == EAI_SYSTEM) return Error::describe(errno);
    std::string s = ::gai_strerror(rc);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// socketErr, when given, receives the error number of a failed socket(2)
// (0 when the socket was made).
Result<std::shared_ptr<Listener>> bindTo(const sockaddr_storage& ss, socklen_t len, int port, bool wildcard,
                                         int* socketErr = nullptr) {
    std::string shown = showAddress(ss, port, wildcard);
    auto fail = [&](const char* op, int e) {
        return Fail(Error("listen tcp " + shown + ": " + op + ": " + Error::describe(e)));
    };
    fs::Fd sock(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socketErr) *socketErr = sock.valid() ? 0 : errno;
    if (!sock.valid()) return fail("socket", errno);
    const int fd = sock.get();
    int on = 1, off = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) return fail("setsockopt", errno);
    // The wildcard answers IPv4 clients on the same IPv6 socket.
    if (wildcard && ss.ss_family == AF_INET6 &&
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) < 0)
        return fail("setsockopt", errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) < 0) return fail("bind", errno);
    if (::listen(fd, SOMAXCONN) < 0) return fail("listen", errno);
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen) < 0)
        return fail("getsockname", errno);
    int boundPort = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                     : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    // For port 0 the address now shows the port the system chose, while the errors above show the
    // 0 asked for.
    return std::make_shared<Listener>(std::move(sock), ss.ss_family, boundPort,
                                      showAddress(bound, boundPort, wildcard));
}

}  // namespace

Result<std::shared_ptr<Listener>> listen(std::string_view address) {
    auto hp = splitHostPort(address);
    if (!hp) return Fail(Error::wrap("listen tcp", hp.error()));
    const std::string& portText = hp->port;
    int port = 0;
    for (char c : portText) {
        // Testing port before it grows keeps it within int: "99999" gives 99999, and a sixth digit
        // ends the loop with -1. An empty text leaves 0, so the system chooses.
        if (c < '0' || c > '9' || port > 65535) {
            port = -1;
            break;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 0 || port > 65535) return Fail(Error("listen tcp: address " + portText + ": invalid port"));

    sockaddr_storage ss{};
    if (hp->host.empty()) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        sin6->sin6_port = htons(static_cast<uint16_t>(port));
        int socketErr = 0;
        auto dual = bindTo(ss, sizeof(sockaddr_in6), port, true, &socketErr);
        // Only a failed socket(2) leads on to IPv4; a port already in use, for example, is
        // returned as the error it is.
        if (socketErr == 0) return dual;
        // No IPv6 socket for this process (none on this machine, say): every
        // IPv4 address instead.
        ss = {};
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_ANY);
        sin->sin_port = htons(static_cast<uint16_t>(port));
        return bindTo(ss, sizeof(sockaddr_in), port, true);
    }

    // The host may contain a zero byte; the resolver would read a shorter name.
    if (hp->host.find('\0') != std::string::npos)
        return Fail(Error("listen tcp: lookup " + hp->host + ": no such host"));
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // A literal address is tried first, without a name lookup; only when that fails is the host
    // resolved as a name.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(hp->host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        hints.ai_flags = 0;
        rc = ::getaddrinfo(hp->host.c_str(), nullptr, &hints, &found);
    }
    if (rc != 0) return Fail(Error("listen tcp: lookup " + hp->host + ": " + describeLookup(rc)));
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    const addrinfo* pick = nullptr;
    for (auto* p = found; p; p = p->ai_next)
        if (p->ai_family == AF_INET) {
            pick = p;
            break;
        }
    if (!pick)
        for (auto* p = found; p; p = p->ai_next)
            if (p->ai_family == AF_INET6) {
                pick = p;
                break;
            }
    if (!pick) return Fail(Error("listen tcp: lookup " + hp->host + ": no suitable address found"));
    std::memcpy(&ss, pick->ai_addr, pick->ai_addrlen);
    // The resolver was given no service, so the port is filled in here.
    if (ss.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(static_cast<uint16_t>(port));
    return bindTo(ss, pick->ai_addrlen, port, false);
}

}  // namespace scribrel::http
