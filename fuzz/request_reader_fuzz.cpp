// Raw bytes as one connection's input: through the request reader, the
// engine's checks, the router and a handler that reads the body, over a
// Unix socket pair. Every byte sequence must end without a crash, a leak or
// a hang once the input ends.
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <string>

#include "http/connection.h"
#include "http/router.h"

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using namespace scribrel;

namespace {

http::RequestHandler makeRoot() {
    http::Router router;
    router.handle("/api/files", [](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
        std::string all;
        for (;;) {
            auto piece = co_await r.body->read();
            if (!piece || piece->empty()) break;
            all.append(*piece);
        }
        w.write(all);
    });
    router.handle("/api/files/", [](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
        // Reads a little and leaves the rest to the engine.
        auto piece = co_await r.body->read();
        w.header().set("Content-Type", "text/plain");
        if (piece) w.write(std::string(piece->substr(0, 10)) + r.path);
    });
    router.handle("/", [](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
        if (r.rawQuery == "big") w.write(std::string(5000, 'x'));
        if (r.rawQuery == "204") w.writeHeader(204);
        co_return;
    });
    return router.handler();
}

asio::awaitable<void> feed(Socket& s, const std::string& input) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(input), asio::as_tuple(asio::use_awaitable));
    (void)n;
    boost::system::error_code ignored;
    s.shutdown(Socket::shutdown_send, ignored);
}

asio::awaitable<void> drain(Socket& s) {
    char buf[8192];
    for (;;) {
        auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const http::RequestHandler root = makeRoot();
    asio::io_context io(1);
    Socket client(io), server(io);
    asio::local::connect_pair(client, server);
    std::string input(reinterpret_cast<const char*>(data), size);
    asio::co_spawn(io, http::serveConnection(std::move(server), root), asio::detached);
    asio::co_spawn(io, feed(client, input), asio::detached);
    asio::co_spawn(io, drain(client), asio::detached);
    io.run();
    return 0;
}
