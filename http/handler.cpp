/*
 * Supplies a coroutine that finishes without waiting for anything.
 */
#include "http/handler.h"

namespace scribrel::http {

boost::asio::awaitable<void> answered() {
    co_return;
}

}  // namespace scribrel::http
