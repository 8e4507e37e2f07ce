// The route table, the health probe and the cross-origin layer, spoken to
// over a raw socket so that exact answers are checked.
#include <gtest/gtest.h>

#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"

namespace scribrel::testing {
namespace {

// Shared by both checks below, so a header added to the cross-origin layer needs only one new row
// here.
const char* kCors[][2] = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
    {"Access-Control-Allow-Headers", "Content-Type"},
};

// The count catches a header that is sent twice, which a look at its value alone could miss.
void expectCors(const Answer& a) {
    for (auto& [name, value] : kCors) {
        EXPECT_EQ(a.count(name), 1) << name << " in\n" << a.raw;
        EXPECT_EQ(a.header(name).value_or(""), value) << a.raw;
    }
}

// Looks for the names alone: a header present with some other value fails too.
void expectNoCors(const Answer& a) {
    for (auto& [name, value] : kCors) EXPECT_FALSE(a.header(name)) << a.raw;
}

// One server serves the whole suite: it starts before the first test and stops after the last. Its
// log and data therefore carry over from test to test.
class RoutesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ServerProcess(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static int port() { return server_->port(); }
    static inline ServerProcess* server_ = nullptr;
};

TEST_F(RoutesTest, HealthAnswersEveryMethodButOptionsAlike) {
    // Methods are case-sensitive, so "options" is just another unknown method and reaches the
    // probe, unlike "OPTIONS", which the cross-origin layer answers itself.
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "options"}) {
        auto a = request(port(), method, "/api/health");
        ASSERT_TRUE(a) << method;
        EXPECT_EQ(a->status, 200) << method;
        EXPECT_EQ(a->body, "{\"status\":\"ok\"}\n") << method;
        EXPECT_EQ(a->header("Content-Type").value_or(""), "application/json");
        // {"status":"ok"} is 15 bytes and the newline makes 16.
        EXPECT_EQ(a->header("Content-Length").value_or(""), "16");
        EXPECT_TRUE(a->header("Date"));
        expectCors(*a);
    }
    // HEAD announces the length that GET would have, 16, but sends no body.
    auto head = request(port(), "HEAD", "/api/health");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Length").value_or(""), "16");
    EXPECT_EQ(head->body, "");
}

TEST_F(RoutesTest, OptionsIsAnsweredByTheCrossOriginLayerOnEveryPath) {
    // "/nope" would otherwise be a 404 and "/api/../x" a redirect. A 200 for both shows that the
    // layer answers before the path is cleaned or matched to a route.
    for (const char* target : {"/api/files/notes.md", "/nope", "/api/../x", "/api/health"}) {
        auto a = request(port(), "OPTIONS", target);
        ASSERT_TRUE(a) << target;
        EXPECT_EQ(a->status, 200) << target;
        EXPECT_EQ(a->header("Content-Length").value_or(""), "0") << target;
        EXPECT_FALSE(a->header("Content-Type")) << target;
        EXPECT_EQ(a->body, "");
        expectCors(*a);
    }
    // The log reaches back to the server's start, so a test run before this one that logs
    // "Handling" would make this fail as well.
    EXPECT_EQ(server_->log().find("Handling"), std::string::npos);
}

TEST_F(RoutesTest, BrowserPreflightAndFetchFromAnotherOriginAreAllowed) {
    // The requests a page served from http://127.0.0.1:5173 makes for
    // fetch(".../api/files", {method: "POST", headers: {"Content-Type": "application/json"}}).
    auto pre = request(port(), "OPTIONS", "/api/files",
                       "Origin: http://127.0.0.1:5173\r\nAccess-Control-Request-Method: POST\r\n"
                       "Access-Control-Request-Headers: content-type\r\nSec-Fetch-Mode: cors\r\n");
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->status, 200);
    expectCors(*pre);
    auto get = request(port(), "GET", "/api/health", "Origin: http://127.0.0.1:5173\r\n");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    expectCors(*get);
}

TEST_F(RoutesTest, UncleanPathsAreRedirectedAndNotCarriedOut) {
    // In the first row ".." cancels "files" and leaves /api/health. The second keeps its query,
    // and the last keeps its trailing slash: a and b are both cancelled, leaving /c/.
    struct Case {
        const char* method;
        const char* target;
        const char* location;
    } cases[] = {
        {"GET", "/api/files/../health", "/api/health"},
        {"GET", "//api/files?x=1", "/api/files?x=1"},
        {"DELETE", "/api/files/./a.md", "/api/files/a.md"},
        {"POST", "/api//files", "/api/files"},
        {"GET", "/a/b/../../c/", "/c/"},
    };
    for (auto& c : cases) {
        auto a = request(port(), c.method, c.target);
        ASSERT_TRUE(a) << c.target;
        EXPECT_EQ(a->status, 301) << c.target;
        EXPECT_EQ(a->header("Location").value_or(""), c.location) << c.target;
        expectCors(*a);
        // Only the GET redirects carry a small HTML page; the POST and DELETE ones have neither a
        // body nor a type.
        if (std::string(c.method) == "GET") {
            EXPECT_EQ(a->header("Content-Type").value_or(""), "text/html; charset=utf-8");
            EXPECT_NE(a->body.find("Moved Permanently"), std::string::npos);
        } else {
            EXPECT_FALSE(a->header("Content-Type")) << c.target;
            EXPECT_EQ(a->body, "");
        }
    }
}

TEST_F(RoutesTest, PathsNearTheApiRoutesFallToTheStaticFiles) {
    // A route matches the exact path: a trailing slash or one more letter is enough to miss it,
    // and "/api" alone is no route.
    for (const char* target : {"/api/health/", "/api/healthz", "/api", "/api/", "/api/filesx"}) {
        auto a = request(port(), "GET", target);
        ASSERT_TRUE(a) << target;
        EXPECT_EQ(a->status, 404) << target;
        EXPECT_EQ(a->body, "404 page not found\n");
        EXPECT_EQ(a->header("Content-Type").value_or(""), "text/plain; charset=utf-8");
        EXPECT_EQ(a->header("X-Content-Type-Options").value_or(""), "nosniff");
        expectCors(*a);
    }
}

TEST_F(RoutesTest, StarTargets) {
    Connection c("127.0.0.1", port());
    c.send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    auto opt = c.read();
    ASSERT_TRUE(opt);
    EXPECT_EQ(opt->status, 200);
    EXPECT_EQ(opt->header("Content-Length").value_or(""), "0");
    // This is the one OPTIONS answer here without the cross-origin headers, because "*" names the
    // server and not a path.
    expectNoCors(*opt);

    // Sent on the same connection, so the OPTIONS before it must have left that open. This refusal
    // closes it, yet still carries the cross-origin headers.
    c.send("GET * HTTP/1.1\r\nHost: x\r\n\r\n");
    auto get = c.read();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 400);
    EXPECT_EQ(get->header("Connection").value_or(""), "close");
    expectCors(*get);
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(RoutesTest, EngineRefusalsCarryNoCrossOriginHeaders) {
    Connection c("127.0.0.1", port());
    // HTTP/1.1 requires a Host header. Without one the request is refused before it gets to the
    // cross-origin layer, unlike "GET *" above.
    c.send("GET /api/health HTTP/1.1\r\n\r\n");  // no Host
    auto a = c.read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400);
    expectNoCors(*a);
    EXPECT_TRUE(c.closedByPeer());
}

}  // namespace
}  // namespace scribrel::testing
