// An engine serving a test handler in-process on 127.0.0.1 and an ephemeral
// port, stopped when the object goes.
#pragma once

#include <regex>
#include <string>
#include <thread>

#include "http/engine.h"

namespace scribrel::testing {

class TestServer {
public:
    explicit TestServer(http::RequestHandler handler, http::EngineOptions options = {2, false}) {
        auto bound = http::listen("127.0.0.1:0");
        if (!bound) throw std::runtime_error(bound.error().text());
        listener_ = *bound;
        thread_ = std::thread([this, handler = std::move(handler), options] {
            result_ = http::serveWith(listener_, handler, options);
        });
    }
    ~TestServer() {
        listener_->stop();
        thread_.join();
    }
    int port() const { return listener_->port(); }

private:
    std::shared_ptr<http::Listener> listener_;
    std::thread thread_;
    Result<void> result_;
};

// The answer with the value of every Date field replaced by "D", so that
// whole answers can be compared byte for byte.
inline std::string withoutDate(const std::string& raw) {
    static const std::regex date(
        "\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
    return std::regex_replace(raw, date, "\r\nDate: D\r\n");
}

}  // namespace scribrel::testing
