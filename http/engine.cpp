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

namespace scribrel::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The cores this process may run on, in order.
std::vector<int> allowedCores() {
    std::vector<int> cores;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (std::size_t c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cores.push_back(static_cast<int>(c));
    return cores;
}

// Keeps the calling thread on one core: its connections' packets are then
// handled where their data is, and threads do not chase each other around.
void pinTo(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(core), &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

unsigned coresAvailable() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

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

struct Loop {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    // Keeps each loop running while it has no connection.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    Error result;
    void stopAll() {
        for (auto& c : contexts) c->stop();
    }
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
    std::size_t next = 0;
    int pauseMs = 0;
    asio::steady_timer timer(acceptor.get_executor());
    for (;;) {
        error_code ec;
        for (int taken = 0; taken < kBurst; ++taken) {
            asio::io_context& target = *loop.contexts[next];
            tcp::socket socket(target);
            acceptor.accept(socket, ec);
            // A connection that died in the queue is nobody's concern.
            if (ec == asio::error::connection_aborted || ec.value() == EPROTO) continue;
            if (ec) break;
            pauseMs = 0;
            next = (next + 1) % loop.contexts.size();
            socket.set_option(tcp::no_delay(true), ignored);
            asio::co_spawn(target, serveConnection(std::move(socket), handler), asio::detached);
        }
        if (!ec) {
            // A long burst: let this loop's own connections have a turn.
            co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
            continue;
        }
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            asio::io_context& target = *loop.contexts[next];
            auto [wec, socket] = co_await acceptor.async_accept(target, kAwait);
            ec = wec;
            if (!ec) {
                pauseMs = 0;
                next = (next + 1) % loop.contexts.size();
                socket.set_option(tcp::no_delay(true), ignored);
                asio::co_spawn(target, serveConnection(tcp::socket(std::move(socket)), handler),
                               asio::detached);
                continue;
            }
        }
        std::string text = "accept tcp " + address + ": accept4: " + Error::describe(ec.value());
        if (!temporary(ec)) {
            loop.result = Error(text);
            loop.stopAll();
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

Error serveWith(const std::shared_ptr<Listener>& listener, const RequestHandler& handler,
                EngineOptions options) {
    unsigned threads = options.threads ? options.threads : coresAvailable();
    setHeadBudget(options.headBudget, options.log);
    fs::Fd fd = listener->takeFd();
    if (!fd.valid()) return Error("http: listener already served");

    Loop loop;
    std::size_t loops = options.sharedLoop ? 1 : threads;
    for (std::size_t i = 0; i < loops; ++i)
        loop.contexts.push_back(std::make_unique<asio::io_context>(options.sharedLoop ? int(threads) : 1));
    for (auto& c : loop.contexts) loop.guards.push_back(asio::make_work_guard(*c));
    {
        tcp::acceptor acceptor(*loop.contexts[0]);
        error_code ec;
        acceptor.assign(listener->family() == AF_INET6 ? tcp::v6() : tcp::v4(), fd.get(), ec);
        if (ec) {
            return Error("accept tcp " + listener->address() + ": " + Error::describe(ec.value()));
        }
        fd.release();  // the acceptor closes it
        asio::co_spawn(*loop.contexts[0], acceptLoop(acceptor, loop, handler, listener->address()),
                       asio::detached);
        if (listener->onStop([&loop] { loop.stopAll(); })) {
            std::vector<std::thread> pool;
            // One loop per core, each thread on its own core, when there are
            // exactly as many threads as cores.
            std::vector<int> cores = allowedCores();
            bool pin = options.pinThreads && !options.sharedLoop && cores.size() == threads;
            for (unsigned i = 1; i < threads; ++i) {
                asio::io_context& c = *loop.contexts[options.sharedLoop ? 0 : i];
                int core = pin ? cores[i] : -1;
                pool.emplace_back([&c, core] {
                    if (core >= 0) pinTo(core);
                    c.run();
                });
            }
            cpu_set_t before;
            bool saved = pin && ::sched_getaffinity(0, sizeof before, &before) == 0;
            if (pin) pinTo(cores[0]);
            loop.contexts[0]->run();
            // The caller's thread gets its old freedom back.
            if (saved) ::sched_setaffinity(0, sizeof before, &before);
            // Whoever ended the loop stopped every context; wait for them all.
            loop.stopAll();
            for (auto& t : pool) t.join();
            listener->clearOnStop();
        }
        if (listener->stopped() && loop.result.text().empty()) loop.result = Error("http: Server closed");
        acceptor.close(ec);
    }
    // Connections still open end here with their event loops.
    loop.guards.clear();
    loop.contexts.clear();
    return loop.result;
}

Error serve(const std::shared_ptr<Listener>& listener, const RequestHandler& handler) {
    return serveWith(listener, handler, EngineOptions{});
}

}  // namespace scribrel::http
