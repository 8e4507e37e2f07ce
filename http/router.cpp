/*
 * Maps request paths to handlers. handle fills a table of routes, match picks one for a path, and
 * handler wraps both in a single function that answers "*", unclean paths and unknown paths itself
 * and passes the rest on. Paths are cleaned and split while still escaped; decoding happens only
 * when one segment is compared.
 */
#include "http/router.h"

#include <boost/container/small_vector.hpp>

#include "fs/path.h"
#include "http/html.h"
#include "http/target.h"

namespace scribrel::http {

namespace {

// The segments of a rooted path: "/a/b" -> {a, b}, "/a/" -> {a, ""}, "/" -> {""}.
using Segments = boost::container::small_vector<std::string_view, 8>;

// The segments are views into path, which must outlive them. The result has at least one segment,
// even for an empty path.
Segments splitSegments(std::string_view path) {
    Segments out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

}  // namespace

namespace {

// True when cleaning would leave p as it is: rooted and clean, a trailing
// "/" aside.
bool isClean(std::string_view p) {
    if (p.empty() || p.front() != '/') return false;
    if (p.size() > 1 && p.back() == '/') {
        p.remove_suffix(1);
        // "//" would otherwise shrink to "/" and pass as clean. "/" itself never gets here, as its
        // size is 1.
        if (p == "/") return false;
    }
    return fs::isCleanPath(p);
}

// Compares a pattern segment with a path segment after decoding the latter.
bool segmentEquals(std::string_view pattern, std::string_view escaped) {
    if (escaped.find('%') == std::string_view::npos) return pattern == escaped;
    // Decoding after the split keeps "%2F" inside its segment: "a%2Fb" becomes "a/b", which equals
    // no pattern segment, since those hold no slash. A segment that cannot be decoded is compared
    // as it stands.
    auto decoded = percentDecode(escaped);
    return decoded ? *decoded == pattern : pattern == escaped;
}

}  // namespace

std::string cleanPath(std::string_view p) {
    if (isClean(p)) return std::string(p);
    if (p.empty()) return "/";
    // The slash put in front with insert, not "/" + ...: g++ 12 warns
    // (-Wrestrict) of an overlap that cannot happen in that concatenation.
    std::string rooted(p);
    if (rooted.front() != '/') rooted.insert(0, 1, '/');
    std::string out = fs::cleanPath(rooted);
    // A trailing "/" names a directory and stays.
    if (p.back() == '/' && out != "/") out += '/';
    return out;
}

Router::Router() : routes_(std::make_shared<std::vector<Route>>()) {}

void Router::handle(std::string_view pattern, RequestHandler handler) {
    Route route;
    // "/static/" becomes a subtree with the one segment "static" and the text "/static/". "/"
    // becomes a subtree without segments and with the text "/", the fallback for every rooted
    // path.
    route.subtree = !pattern.empty() && pattern.back() == '/';
    if (route.subtree) pattern.remove_suffix(1);
    if (!pattern.empty()) {
        for (auto seg : splitSegments(pattern)) route.segments.emplace_back(seg);
    }
    route.handler = std::move(handler);
    for (auto& seg : route.segments) route.text += "/" + seg;
    if (route.subtree) route.text += "/";
    // A pattern registered twice keeps one route, with the later handler. "/a" and "/a/" differ in
    // subtree and are two routes.
    for (auto& r : *routes_) {
        if (r.subtree == route.subtree && r.segments == route.segments) {
            r.handler = std::move(route.handler);
            return;
        }
    }
    routes_->push_back(std::move(route));
}

// An exact route wins at once, wherever it stands in the table; among subtrees the one with the
// most segments wins. The pointer returned leads into the table, so it must not be kept across a
// call of handle, which may move the routes.
const RequestHandler* Router::match(std::string_view cleanedPath) const {
    if (cleanedPath.starts_with('/') && cleanedPath.find('%') == std::string_view::npos) {
        // Without escapes each segment is its own decoding: the path can be
        // compared whole.
        const Route* best = nullptr;
        for (auto& r : *routes_) {
            if (!r.subtree) {
                if (!r.segments.empty() && cleanedPath == r.text) return &r.handler;
                continue;
            }
            if (cleanedPath.starts_with(r.text) && (!best || r.segments.size() > best->segments.size()))
                best = &r;
        }
        return best ? &best->handler : nullptr;
    }
    Segments segments = splitSegments(cleanedPath);
    const Route* best = nullptr;
    for (auto& r : *routes_) {
        // A subtree needs more path segments than its own: "/static/" splits into "static" and "",
        // two against one, and matches; "/static" has one and does not, as in the whole-path
        // comparison above.
        if (r.subtree ? segments.size() <= r.segments.size() : segments.size() != r.segments.size()) continue;
        bool same = true;
        for (size_t i = 0; same && i < r.segments.size(); ++i)
            same = segmentEquals(r.segments[i], segments[i]);
        if (!same) continue;
        if (!r.subtree) return &r.handler;
        if (!best || r.segments.size() > best->segments.size()) best = &r;
    }
    return best ? &best->handler : nullptr;
}

RequestHandler Router::handler() const {
    // The returned function keeps its own copy of the router, so it can outlive this one.
    Router self = *this;
    // A plain function, not a coroutine: the checks run at the call, and only the chosen handler's
    // awaitable is passed back. w and r must live until that is done.
    return [self](ResponseWriter& w, Request& r) -> boost::asio::awaitable<void> {
        if (r.target == "*") {
            if (r.versionMajor == 1 && r.versionMinor >= 1) w.header().set("Connection", "close");
            w.writeHeader(400);
            return answered();
        }
        if (!isClean(r.rawPath)) {
            // "/a//b" with the query "x=1" is sent to "/a/b?x=1"; an empty path is sent to "/".
            std::string location = cleanPath(r.rawPath);
            if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
            w.header().set("Location", location);
            bool get = r.verb == Method::kGet;
            // The fields have to be set before writeHeader, or they would not be sent. HEAD gets
            // the type without the body; other methods get only the status and Location.
            if (get || r.verb == Method::kHead) w.header().set("Content-Type", "text/html; charset=utf-8");
            w.writeHeader(301);
            if (get) {
                std::string body = "<a href=\"";
                // location is built from the request's own path and query, so it is escaped before
                // it goes into the attribute.
                appendHtmlEscaped(body, location);
                body += "\">Moved Permanently</a>.\n\n";
                w.write(body);
            }
            return answered();
        }
        const RequestHandler* h = self.match(r.rawPath);
        if (!h) {
            w.header().set("Content-Type", "text/plain; charset=utf-8");
            w.header().set("X-Content-Type-Options", "nosniff");
            w.writeHeader(404);
            // The status stays 404: the 200 that write asks for comes second and is ignored.
            w.write("404 page not found\n");
            return answered();
        }
        return (*h)(w, r);
    };
}

}  // namespace scribrel::http
