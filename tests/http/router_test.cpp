// Path cleaning, pattern matching and the router's own answers.
#include "http/router.h"

#include <gtest/gtest.h>

#include "tests/http/test_server.h"
#include "tests/support/handler_call.h"
#include "tests/support/raw_http.h"

namespace scribrel::http {
namespace {

// A trailing slash survives cleaning, but a final dot segment does not leave one: "/a/./" gives
// "/a/" and "/a/." gives "/a". A ".." at the root has nothing to remove and is dropped, so
// "/a/../.." ends at "/". Only whole segments of one or two dots are special; "..." and "..b" are
// ordinary names.
TEST(CleanPathTest, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "/"},
        {"/", "/"},
        {"a", "/a"},
        {"a/", "/a/"},
        {"//", "/"},
        {"/a//b", "/a/b"},
        {"///a///", "/a/"},
        {"/./a/.", "/a"},
        {"/a/./", "/a/"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a/../..", "/"},
        {"/../../a", "/a"},
        {"/..", "/"},
        {"/../", "/"},
        {"/api/files/../health", "/api/health"},
        {"/a/.../b", "/a/.../b"},
        {"/a/..b/.c", "/a/..b/.c"},
        {"/a%2F..%2Fb", "/a%2F..%2Fb"},  // escaped "/" and "." are not cleaned
        {"/%2e%2e/a", "/%2e%2e/a"},
    };
    for (auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << "in: " << c.in;
}

// A handler that answers with its own name.
RequestHandler named(std::string name) {
    // The closure owns a copy of name, so the handler can be kept after this call. The coroutine
    // reads name through the closure and not from its own frame, so the closure must live until
    // the coroutine has finished.
    return [name](ResponseWriter& w, Request&) -> boost::asio::awaitable<void> {
        w.write(name);
        co_return;
    };
}

// "/api/files" matches that path alone, "/api/files/" everything below it, and "/" catches what no
// other pattern takes. The handlers answer with distinct names so that a body shows which route
// was chosen.
Router serverRoutes() {
    Router router;
    router.handle("/api/files", named("files"));
    router.handle("/api/files/", named("file"));
    router.handle("/api/health", named("health"));
    router.handle("/", named("static"));
    return router;
}

// The path is split into segments before they are decoded. "%66iles" therefore equals "files",
// while the slash in "api%2Ffiles" stays inside one segment and cannot match two. A pattern
// without a trailing slash does not cover the path with one, so "/api/health/" falls through to
// "/".
TEST(RouterTest, MatchesSegmentsAfterDecoding) {
    Router router = serverRoutes();
    struct Case {
        const char* path;
        const char* route;
    } cases[] = {
        {"/api/files", "files"},
        {"/api/files/", "file"},
        {"/api/files/a.md", "file"},
        {"/api/files/a/b.md", "file"},
        {"/api/files/a%2Fb", "file"},
        {"/api/%66iles", "files"},   // a decoded segment equals the pattern's
        {"/api%2Ffiles", "static"},  // one segment "api/files" is not two
        {"/api/health", "health"},
        {"/api/health/", "static"},
        {"/api/healthz", "static"},
        {"/api", "static"},
        {"/api/", "static"},
        {"/api/filesx", "static"},
        {"/", "static"},
        {"/index.html", "static"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing::TestRequest t("GET", c.path);
        auto w = testing::call(router.handler(), t.request);
        EXPECT_EQ(testing::bodyText(w), c.route);
    }
}

TEST(RouterTest, LongestSubtreeWinsAndRegistrationReplaces) {
    Router router;
    router.handle("/a/", named("a"));
    router.handle("/a/b/", named("ab"));
    router.handle("/a/b/", named("ab2"));
    // Both paths must lead to the same route: "/a/b/c" is also under "/a/", but the longer pattern
    // wins. The calls below then show that the second registration of "/a/b/" took the place of
    // the first.
    EXPECT_EQ(router.match("/a/b/c"), router.match("/a/b/"));
    testing::TestRequest deep("GET", "/a/b/c");
    EXPECT_EQ(testing::bodyText(testing::call(router.handler(), deep.request)), "ab2");
    testing::TestRequest shallow("GET", "/a/x");
    EXPECT_EQ(testing::bodyText(testing::call(router.handler(), shallow.request)), "a");
    // Nothing matches: 404.
    testing::TestRequest none("GET", "/b");
    // No "/" is registered on this router, so "/b" is left to the router's own 404.
    auto w = testing::call(router.handler(), none.request);
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(testing::bodyText(w), "404 page not found\n");
}

TEST(RouterTest, HandlerOutlivesTheRouter) {
    RequestHandler h;
    {
        Router router = serverRoutes();
        // The router is destroyed at the end of this block. The handler has to keep the routes
        // alive itself, and a mere reference to the router would dangle in the call below.
        h = router.handler();
    }
    testing::TestRequest t("GET", "/api/health");
    EXPECT_EQ(testing::bodyText(testing::call(h, t.request)), "health");
}

// The router's answers on the wire, exact, through the engine.
TEST(RouterTest, RedirectsAndStarOnTheWire) {
    Router router = serverRoutes();
    testing::TestServer server(router.handler());
    // The redirect body is 35 bytes plus the escaped location: 35 + 11 = 46 for "/api/health". In
    // the case with quotes and angle brackets the location is 28 bytes once escaped, which makes
    // 63, while the Location header carries it unescaped.
    struct Case {
        std::string name, request, answer;
        bool closes = false;
    } cases[] = {
        {"GET on an unclean path", "GET /api/files/../health HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /api/health\r\nContent-Type: text/html; "
         "charset=utf-8\r\n"
         "Date: D\r\nContent-Length: 46\r\n\r\n<a href=\"/api/health\">Moved Permanently</a>.\n\n"},
        {"the query is kept", "GET //api/files?x=1 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /api/files?x=1\r\nContent-Type: text/html; "
         "charset=utf-8\r\n"
         "Date: D\r\nContent-Length: 49\r\n\r\n<a href=\"/api/files?x=1\">Moved Permanently</a>.\n\n"},
        {"the body escapes the location", "GET /a/../b?q=\"<&>' HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /b?q=\"<&>'\r\nContent-Type: text/html; "
         "charset=utf-8\r\n"
         "Date: D\r\nContent-Length: 63\r\n\r\n<a href=\"/b?q=&#34;&lt;&amp;&gt;&#39;\">Moved "
         "Permanently</a>.\n\n"},
        {"HEAD gets the type but no body", "HEAD /./x HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Date: D\r\nContent-Length: 0\r\n\r\n"},
        {"DELETE is redirected, not carried out", "DELETE /api/files/./a.md HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /api/files/a.md\r\nDate: D\r\nContent-Length: "
         "0\r\n\r\n"},
        {"an absolute target without a path", "GET http://x HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Date: D\r\nContent-Length: 36\r\n\r\n<a href=\"/\">Moved Permanently</a>.\n\n"},
        {"GET * closes", "GET * HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nDate: D\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
        {"GET * on a kept-alive HTTP/1.0 connection", "GET * HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nDate: D\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens a connection of its own, so one that the server closes does not affect
        // the next.
        testing::Connection conn("127.0.0.1", server.port());
        conn.send(c.request);
        // rfind from position 0 can match only at the start, so this is true just for HEAD
        // requests.
        auto a = conn.read(c.request.rfind("HEAD", 0) == 0);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(testing::withoutDate(a->raw), c.answer);
        // After "GET *" an HTTP/1.1 connection is closed, but the HTTP/1.0 one that asked for
        // keep-alive is told it stays open.
        if (c.closes) {
            EXPECT_TRUE(conn.closedByPeer());
        }
    }
}

}  // namespace
}  // namespace scribrel::http
