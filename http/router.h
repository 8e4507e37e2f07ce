// The router: path cleaning with redirects, and dispatch by path pattern.
// Patterns are exact ("/api/files") or subtrees ending in "/" ("/api/files/",
// "/"); a path is matched segment by segment after each segment is
// percent-decoded, an exact pattern before any subtree and a longer subtree
// before a shorter one. The query never takes part.
//
//   http::Router router;
//   router.handle("/api/health", health);
//   router.handle("/", files);
//   http::RequestHandler root = router.handler();
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_handler.h"

namespace scribrel::http {

// Cleans an escaped request path: "" becomes "/", a leading "/" is added,
// "." segments go, ".." removes the segment before it (never above the
// root), runs of "/" collapse, and a trailing "/" stays.
std::string cleanPath(std::string_view path);

class Router {
public:
    Router();

    // Registers handler for pattern; the same pattern again replaces it.
    // Routes are registered before serving starts.
    void handle(std::string_view pattern, RequestHandler handler);

    // The handler for a cleaned, escaped path, or nullptr.
    const RequestHandler* match(std::string_view cleanedPath) const;

    // The request handler: target "*" gets 400 and the connection closes, an
    // unclean path gets 301 to its clean form, any other path goes to its
    // route (404 when none matches). It shares the route table with this
    // router, so it may outlive it.
    RequestHandler handler() const;

private:
    struct Route {
        std::vector<std::string> segments;
        bool subtree = false;
        std::string text;  // "/a/b", or "/a/b/" for a subtree ("/" for the root)
        RequestHandler handler;
    };
    std::shared_ptr<std::vector<Route>> routes_;
};

}  // namespace scribrel::http
