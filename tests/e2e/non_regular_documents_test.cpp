// Pipes and devices named like documents, through the binary: each request
// on one is answered at once, and the rest of the API never waits for it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

using namespace std::chrono_literals;

// A store held by a pipe never answers at all; a busy machine (a test run
// beside other builds) can take a second or two for a fresh connection.
constexpr auto kPrompt = 3s;

// Builds the whole request as one string. Only POST and PUT get a Content-Length, which must match
// the body or the server would wait for more bytes or take the rest for another request.
std::string req(const std::string& method, const std::string& target, const std::string& body = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: x\r\n";
    if (method == "POST" || method == "PUT")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

TEST(NonRegularDocumentsTest, PipesAndDevicesAreRefusedWithoutWedgingTheStore) {
    ServerProcess server;
    const std::string data = server.dir() / "data";
    // A plain open of a pipe for reading blocks until some process opens it for writing, and the
    // other way round. Nothing here opens the other end, so a server that opened it that way would
    // hang for good.
    ASSERT_EQ(::mkfifo((data + "/fifo.md").c_str(), 0644), 0);
    // A relative link target is resolved from the link's own directory, so this one leads to
    // data/fifo.md.
    ASSERT_EQ(::symlink("fifo.md", (data + "/tofifo.md").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (data + "/null.md").c_str()), 0);
    writeFile(data + "/other.md", "x");
    struct Case {
        std::string method, target, body;
        std::string answer;
    } cases[] = {
        {"GET", "/api/files/fifo", "", "{\"error\":\"failed to get file\"}\n"},
        {"PUT", "/api/files/fifo", R"({"content":"y"})", "{\"error\":\"failed to update file\"}\n"},
        {"POST", "/api/files", R"({"name":"fifo","content":"y"})", "{\"error\":\"failed to create file\"}\n"},
        {"GET", "/api/files/tofifo", "", "{\"error\":\"failed to get file\"}\n"},
        {"PUT", "/api/files/tofifo", R"({"content":"y"})", "{\"error\":\"failed to update file\"}\n"},
        {"GET", "/api/files/null", "", "{\"error\":\"failed to get file\"}\n"},
        {"PUT", "/api/files/null", R"({"content":"y"})", "{\"error\":\"failed to update file\"}\n"},
    };
    // Shows that the server answers at all before any special document is touched, so a later
    // timeout can be put down to the case being run.
    auto warm = request(server.port(), "GET", "/api/health");
    ASSERT_TRUE(warm);
    int round = 0;
    for (const Case& c : cases) {
        std::string ctx = c.method + " " + c.target + " " + c.body;
        // Sent on its own connection and left unread until the three ordinary requests are done,
        // so they run while this one may still be in progress. Each case gets fresh connections,
        // so nothing left on one reaches the next.
        Connection special("127.0.0.1", server.port());
        special.send(req(c.method, c.target, c.body));
        // Meanwhile a listing, a save and a read, each answered promptly.
        Connection other("127.0.0.1", server.port());
        // The number makes each save differ, "round 1", then "round 2", so the read below can't
        // pass on the content of an earlier round.
        const std::string content = "round " + std::to_string(++round);
        other.send(req("GET", "/api/files"));
        auto list = other.read(false, kPrompt);
        ASSERT_TRUE(list) << ctx;
        // The listing goes by name alone, sorted and without ".md", so the pipe, the device and
        // the link appear in it although they can't be read.
        EXPECT_EQ(list->body, "[\"fifo\",\"null\",\"other\",\"tofifo\"]\n") << ctx;
        other.send(req("PUT", "/api/files/other", "{\"content\":\"" + content + "\"}"));
        auto put = other.read(false, kPrompt);
        ASSERT_TRUE(put) << ctx;
        EXPECT_EQ(put->status, 200) << ctx;
        other.send(req("GET", "/api/files/other"));
        auto got = other.read(false, kPrompt);
        ASSERT_TRUE(got) << ctx;
        EXPECT_EQ(got->body, "{\"name\":\"other\",\"content\":\"" + content + "\"}\n") << ctx;

        // This limit starts only now, so the request has had the time of the three above as well.
        auto a = special.read(false, kPrompt);
        ASSERT_TRUE(a) << ctx;
        EXPECT_EQ(a->status, 500) << ctx;
        EXPECT_EQ(a->body, c.answer) << ctx;
        EXPECT_FALSE(a->header("ETag")) << ctx;
    }
    std::string log = server.log();
    // The verb tells which step refused the document, and the path is the one asked for: for the
    // link it is tofifo.md, not the fifo.md it leads to.
    for (const char* cause :
         {"read data/fifo.md: not a regular file", "write data/fifo.md: not a regular file",
          "read data/tofifo.md: not a regular file", "write data/null.md: not a regular file"})
        EXPECT_NE(log.find(cause), std::string::npos) << cause << " in\n" << log;
    struct stat st;
    // The refused PUT and POST must not have put a regular file in the pipe's place. lstat looks
    // at the entry itself.
    ASSERT_EQ(::lstat((data + "/fifo.md").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Deleting takes away a directory entry and needs no look at the content, so it works where
    // reads and saves are refused. The link goes first: if its target were removed instead, the
    // DELETE of fifo after it would find nothing.
    for (const char* name : {"tofifo", "fifo", "null"}) {
        auto a = request(server.port(), "DELETE", std::string("/api/files/") + name);
        ASSERT_TRUE(a) << name;
        EXPECT_EQ(a->status, 204) << name;
    }
    // lstat matters most for null.md: stat would follow a link that was still there.
    EXPECT_EQ(::lstat((data + "/fifo.md").c_str(), &st), -1);
    EXPECT_EQ(::lstat((data + "/null.md").c_str(), &st), -1);
    // Only the link may go; the device it led to must still be a character device.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
}  // namespace scribrel::testing
