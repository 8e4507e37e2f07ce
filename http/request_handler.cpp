/*
 * Builds a default-constructed awaitable, which owns no coroutine to await.
 */
#include "http/request_handler.h"

namespace scribrel::http {

boost::asio::awaitable<void> answered() {
    return {};
}

}  // namespace scribrel::http
