// /api/search through the binary: its refusals, its answer byte for byte,
// and exactness after changes made by other programs and another server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

// rawQuery goes into the target untouched, so it must already be escaped. A function that returns
// a value can't use ASSERT, hence the EXPECT and the empty string, which then fails the caller's
// comparison too.
std::string search(int port, const std::string& rawQuery) {
    auto a = request(port, "GET", "/api/search?" + rawQuery);
    EXPECT_TRUE(a) << rawQuery;
    if (!a) return "";
    EXPECT_EQ(a->status, 200) << rawQuery << "\n" << a->raw;
    EXPECT_EQ(a->header("Content-Type").value_or(""), "application/json");
    return a->body;
}

// jsonContent is pasted in as it is, so the caller supplies the quotes: "\"a Zebra\"" gives
// {"content":"a Zebra"}. The status comes back as text so that a missing answer can be reported in
// the same comparison.
std::string put(int port, const std::string& name, const std::string& jsonContent) {
    std::string body = "{\"content\":" + jsonContent + "}";
    auto a = request(
        port, "PUT", "/api/files/" + name,
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n", body);
    return a ? std::to_string(a->status) : "no answer";
}

TEST(SearchRouteTest, RefusalsAnswerExactly) {
    ServerProcess server;
    // DELETE has no query and still gets 405, so the method is checked first. "+%20%09" decodes to
    // spaces and a tab, and "%22%22" to an empty pair of quotes: both leave nothing to look for.
    // %E9 alone and %ED%A0%80, a surrogate, are not valid UTF-8, and %zz is not an escape.
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"POST", "/api/search?q=x", 405, "{\"error\":\"method not allowed\"}\n"},
        {"PUT", "/api/search?q=x", 405, "{\"error\":\"method not allowed\"}\n"},
        {"DELETE", "/api/search", 405, "{\"error\":\"method not allowed\"}\n"},
        {"HEAD", "/api/search?q=x", 405, ""},
        {"get", "/api/search?q=x", 405, "{\"error\":\"method not allowed\"}\n"},
        {"GET", "/api/search", 400, "{\"error\":\"query is required\"}\n"},
        {"GET", "/api/search?q=", 400, "{\"error\":\"query is required\"}\n"},
        {"GET", "/api/search?q=+%20%09", 400, "{\"error\":\"query is required\"}\n"},
        {"GET", "/api/search?query=x", 400, "{\"error\":\"query is required\"}\n"},
        {"GET", "/api/search?q=%22%22", 400, "{\"error\":\"query is required\"}\n"},
        {"GET", "/api/search?q=caf%E9", 400, "{\"error\":\"invalid query\"}\n"},
        {"GET", "/api/search?q=%ED%A0%80", 400, "{\"error\":\"invalid query\"}\n"},
        {"GET", "/api/search?q=%zz", 400, "{\"error\":\"invalid query\"}\n"},
    };
    for (const Case& c : cases) {
        auto a = request(server.port(), c.method, c.target);
        ASSERT_TRUE(a) << c.method << " " << c.target;
        EXPECT_EQ(a->status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(a->body, c.body) << c.method << " " << c.target;
        // The 405 answers name no permitted methods, and this holds them to that.
        EXPECT_FALSE(a->header("Allow")) << c.target;
        EXPECT_EQ(a->header("Access-Control-Allow-Origin").value_or(""), "*") << c.target;
        // The HEAD row is the only one without a body, and its type is not checked.
        if (c.body[0]) {
            EXPECT_EQ(a->header("Content-Type").value_or(""), "application/json") << c.target;
        }
    }
    // Over 1,000 bytes once decoded: 501 escaped "é"s are 1,002 bytes, 1,000
    // plain letters are not too many.
    std::string longQuery;
    // The limit counts decoded bytes, neither characters nor the query as sent: these are 501
    // characters in 3,006 escaped bytes.
    for (int i = 0; i < 501; ++i) longQuery += "%C3%A9";
    auto tooLong = request(server.port(), "GET", "/api/search?q=" + longQuery);
    ASSERT_TRUE(tooLong);
    EXPECT_EQ(tooLong->status, 400);
    EXPECT_EQ(tooLong->body, "{\"error\":\"query too long\"}\n");
    EXPECT_EQ(search(server.port(), "q=" + std::string(1000, 'a')),
              "{\"query\":\"" + std::string(1000, 'a') + "\",\"total\":0,\"results\":[]}\n");

    auto options = request(server.port(), "OPTIONS", "/api/search?q=x");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 200);
    EXPECT_EQ(options->body, "");
    // Below the route is not the route: the static files answer it.
    for (const char* target : {"/api/search/x", "/api/search/", "/api/searchx?q=x"}) {
        auto a = request(server.port(), "GET", target);
        ASSERT_TRUE(a) << target;
        EXPECT_EQ(a->status, 404) << target;
        EXPECT_EQ(a->body, "404 page not found\n") << target;
    }
}

TEST(SearchRouteTest, AnswerIsWrittenByTheApisJsonRules) {
    ServerProcess server;
    const std::string data = server.dir() / "data";
    // The name has an accent and quotes, so it tests both the file name on disk and the escaping
    // in the answer.
    writeFile(data + "/Caf\xc3\xa9 \"menu\".md", "# Caf\xc3\xa9\nCoffee <b>&</b> cake\n");
    writeFile(data + "/plain.md",
              "line one\nthe CAFE\xff opens\n\n\xff\xfe\ncafe again\ncafe thrice\ncafe more\n");
    writeFile(data + "/other.md", "nothing");
    EXPECT_EQ(search(server.port(), "q=cafe"),
              "{\"query\":\"cafe\",\"total\":2,\"results\":["
              "{\"name\":\"Caf\xc3\xa9 \\\"menu\\\"\",\"matches\":[{\"line\":1,\"text\":\"# Caf\xc3\xa9\"}]},"
              "{\"name\":\"plain\",\"matches\":[{\"line\":2,\"text\":\"the CAFE\\ufffd opens\"},"
              "{\"line\":5,\"text\":\"cafe again\"},{\"line\":6,\"text\":\"cafe thrice\"}]}]}\n");
    // The query decodes to MENU "cake". Menu is found only in the name and cake only in the text,
    // and together they are enough. The answer escapes <, > and & but leaves the accented letter
    // as its own bytes.
    EXPECT_EQ(
        search(server.port(), "q=MENU+%22cake%22"),
        "{\"query\":\"MENU \\\"cake\\\"\",\"total\":1,\"results\":[{\"name\":\"Caf\xc3\xa9 \\\"menu\\\"\","
        "\"matches\":[{\"line\":2,\"text\":\"Coffee \\u003cb\\u003e\\u0026\\u003c/b\\u003e cake\"}]}]}\n");
    // A match in the name alone still counts towards the total, with an empty list of lines.
    EXPECT_EQ(search(server.port(), "q=menu"),
              "{\"query\":\"menu\",\"total\":1,\"results\":[{\"name\":\"Caf\xc3\xa9 "
              "\\\"menu\\\"\",\"matches\":[]}]}\n");
}

TEST(SearchRouteTest, ChangesByOtherProgramsAndAnotherServerAreFound) {
    ServerProcess first;
    const std::string data = first.dir() / "data";
    // Two servers work on one directory, so neither can rely on having seen every change itself.
    ServerProcess second({"--data-dir", data});
    const std::string none = "{\"query\":\"zebra\",\"total\":0,\"results\":[]}\n";
    // Searching first gives this server a chance to remember the empty result, so the next search
    // shows whether it notices what has changed since.
    EXPECT_EQ(search(first.port(), "q=zebra"), none);

    // Saved through the other server's API.
    ASSERT_EQ(put(second.port(), "animals", "\"a Zebra\""), "200");
    EXPECT_EQ(search(first.port(), "q=zebra"),
              "{\"query\":\"zebra\",\"total\":1,\"results\":[{\"name\":\"animals\",\"matches\":"
              "[{\"line\":1,\"text\":\"a Zebra\"}]}]}\n");
    // Written on disk by this program, and removed.
    writeFile(data + "/stripes.md", "zebra zebra");
    // The order is not by name, since stripes comes before animals: its line holds the word twice,
    // the other's once.
    EXPECT_EQ(search(first.port(), "q=zebra"),
              "{\"query\":\"zebra\",\"total\":2,\"results\":[{\"name\":\"stripes\",\"matches\":"
              "[{\"line\":1,\"text\":\"zebra zebra\"}]},{\"name\":\"animals\",\"matches\":"
              "[{\"line\":1,\"text\":\"a Zebra\"}]}]}\n");
    // One document is removed behind both servers' backs and the other through the second server;
    // the first has to drop both.
    ASSERT_EQ(::unlink((data + "/stripes.md").c_str()), 0);
    auto deleted = request(second.port(), "DELETE", "/api/files/animals");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 204);
    EXPECT_EQ(search(first.port(), "q=zebra"), none);
    // And the second server, searching too, agrees after a save by the first.
    EXPECT_EQ(search(second.port(), "q=zebra"), none);
    // The second server has just searched and found nothing, so this save tests it the way the
    // first was tested above.
    ASSERT_EQ(put(first.port(), "zoo", "\"ZEBRA\""), "200");
    EXPECT_EQ(search(second.port(), "q=zebra"),
              "{\"query\":\"zebra\",\"total\":1,\"results\":[{\"name\":\"zoo\",\"matches\":"
              "[{\"line\":1,\"text\":\"ZEBRA\"}]}]}\n");
}

}  // namespace
}  // namespace scribrel::testing
