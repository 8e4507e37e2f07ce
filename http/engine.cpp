#include "http/engine.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/diagnostic.h"
#include "http/io_context_pool.h"
#include "threads/cores.h"

namespace scribrel::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Failures that pass: out of descriptors or memory, a connection that died
// before it was accepted, network trouble the protocol reports on accept.
bool temporary(const error_code& ec) {
    if (ec.category() != asio::error::get_system_category()) return false;
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case ECONNRESET:
        case EPROTO:
        case EINTR:
        case EAGAIN:
        case ETIMEDOUT:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// What the accept loop shares with serveWith: the loops and the outcome.
struct Loop {
    IoContextPool& pool;
    Error result;
};

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, Loop& loop, const RequestHandler& handler,
                                 const std::string& address) {
    constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
    // Connections waiting in the queue are taken in one go, without a trip
    // round the event loop for each: under a burst of new connections the
    // last ones would otherwise wait behind every request of the loop.
    constexpr int kBurst = 256;
    error_code ignored;
    acceptor.non_blocking(true, ignored);
    int pauseMs = 0;
    asio::steady_timer timer(acceptor.get_executor());
    // The loop the next connection goes to.
    asio::io_context* target = &loop.pool.next();
    auto start = [&](tcp::socket socket) {
        pauseMs = 0;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(*target, serveConnection(std::move(socket), handler), asio::detached);
        target = &loop.pool.next();
    };
    for (;;) {
        error_code ec;
        for (int taken = 0; taken < kBurst; ++taken) {
            tcp::socket socket(*target);
            acceptor.accept(socket, ec);
            // A connection that died in the queue is nobody's concern.
            if (ec == asio::error::connection_aborted || ec.value() == EPROTO) continue;
            if (ec) break;
            start(std::move(socket));
        }
        if (!ec) {
            // A long burst: let this loop's own connections have a turn.
            co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
            continue;
        }
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            auto [wec, socket] = co_await acceptor.async_accept(*target, kAwait);
            ec = wec;
            if (!ec) {
                start(tcp::socket(std::move(socket)));
                continue;
            }
        }
        std::string text = "accept tcp " + address + ": accept4: " + Error::describe(ec.value());
        if (!temporary(ec)) {
            loop.result = Error(text);
            loop.pool.stop();
            co_return;
        }
        pauseMs = pauseMs == 0 ? 5 : std::min(pauseMs * 2, 1000);
        writeDiagnostic(acceptRetryLine(text, pauseMs));
        timer.expires_after(std::chrono::milliseconds(pauseMs));
        co_await timer.async_wait(kAwait);
    }
}

}  // namespace

std::string acceptRetryLine(const std::string& error, int pauseMs) {
    std::string pause = pauseMs >= 1000 && pauseMs % 1000 == 0 ? std::to_string(pauseMs / 1000) + "s"
                                                               : std::to_string(pauseMs) + "ms";
    return "http: Accept error: " + error + "; retrying in " + pause;
}

Result<void> serveWith(const std::shared_ptr<Listener>& listener, const RequestHandler& handler,
                       EngineOptions options) {
    const unsigned threads =
        options.threads ? options.threads : static_cast<unsigned>(threads::coresAllowed().size());
    setHeadBudget(options.headBudget, options.log);
    fs::Fd fd = listener->takeFd();
    if (!fd.valid()) return Fail(Error("http: listener already served"));

    IoContextPool pool(threads, options.sharedLoop, options.pinThreads);
    Loop loop{pool, Error()};
    tcp::acceptor acceptor(pool.first());
    error_code ec;
    acceptor.assign(listener->family() == AF_INET6 ? tcp::v6() : tcp::v4(), fd.get(), ec);
    if (ec) return Fail(Error("accept tcp " + listener->address() + ": " + Error::describe(ec.value())));
    fd.release();  // the acceptor closes it
    asio::co_spawn(pool.first(), acceptLoop(acceptor, loop, handler, listener->address()), asio::detached);
    if (listener->onStop([&pool] { pool.stop(); })) {
        pool.run();
        listener->clearOnStop();
    }
    if (listener->stopped() && loop.result.text().empty()) loop.result = Error("http: Server closed");
    acceptor.close(ec);
    return Fail(std::move(loop.result));
}

Result<void> serve(const std::shared_ptr<Listener>& listener, const RequestHandler& handler) {
    return serveWith(listener, handler, EngineOptions{});
}

}  // namespace scribrel::http
