#include "http/request_handler.h"

namespace scribrel::http {

boost::asio::awaitable<void> answered() {
    co_return;
}

}  // namespace scribrel::http
