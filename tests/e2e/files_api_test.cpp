// The document API end to end: what a front end does, over one keep-alive
// connection, and what lands on disk.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

std::string req(const std::string& method, const std::string& target, const std::string& body = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: x\r\n";
    if (!body.empty() || method == "POST" || method == "PUT")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

TEST(FilesApiTest, CreateListReadUpdateDeleteOverOneConnection) {
    ServerProcess server;
    Connection c("127.0.0.1", server.port());
    struct Step {
        std::string method, target, body;
        int status;
        std::string answer;
    } steps[] = {
        {"GET", "/api/files", "", 200, "null\n"},
        {"POST", "/api/files", R"({"name":"notes","content":"# Hi <b>&"})", 201,
         "{\"name\":\"notes\",\"content\":\"# Hi \\u003cb\\u003e\\u0026\"}\n"},
        {"GET", "/api/files", "", 200, "[\"notes\"]\n"},
        {"GET", "/api/files/notes.md", "", 200,
         "{\"name\":\"notes\",\"content\":\"# Hi \\u003cb\\u003e\\u0026\"}\n"},
        {"PUT", "/api/files/notes", R"({"content":"second"})", 200,
         "{\"name\":\"notes\",\"content\":\"second\"}\n"},
        {"PUT", "/api/files/notes", "{", 400, "{\"error\":\"invalid request body\"}\n"},
        {"GET", "/api/files/notes", "", 200, "{\"name\":\"notes\",\"content\":\"second\"}\n"},
        {"DELETE", "/api/files/notes", "", 204, ""},
        {"DELETE", "/api/files/notes", "", 404, "{\"error\":\"file not found\"}\n"},
        {"PATCH", "/api/files", "", 405, "{\"error\":\"method not allowed\"}\n"},
    };
    for (auto& s : steps) {
        c.send(req(s.method, s.target, s.body));
        auto a = c.read();
        ASSERT_TRUE(a) << s.method << " " << s.target;
        EXPECT_EQ(a->status, s.status) << s.method << " " << s.target;
        EXPECT_EQ(a->body, s.answer) << s.method << " " << s.target;
        EXPECT_EQ(a->header("Access-Control-Allow-Origin").value_or(""), "*");
        if (s.status == 204) {
            EXPECT_FALSE(a->header("Content-Type"));
            EXPECT_FALSE(a->header("Content-Length"));
        } else {
            EXPECT_EQ(a->header("Content-Type").value_or(""), "application/json");
        }
    }
    std::string log = server.log();
    EXPECT_NE(log.find("level=info msg=\"File saved\" name=notes"), std::string::npos) << log;
    EXPECT_NE(log.find("level=warning msg=\"Invalid request body\" error="), std::string::npos) << log;
    EXPECT_NE(log.find("level=info msg=\"File deleted\" name=notes"), std::string::npos) << log;
    EXPECT_NE(log.find("level=warning msg=\"File not found for deletion\" name=notes"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("level=debug"), std::string::npos) << log;
}

TEST(FilesApiTest, SavedContentIsTheFileOnDiskByteForByte) {
    ServerProcess server;
    std::string body = R"({"name":"a b","content":"line\nä\u2028"})";
    auto a = request(server.port(), "POST", "/api/files", "", body);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 201);
    EXPECT_EQ(readFile(server.dir() / "data/a b.md"), "line\n\xc3\xa4\xe2\x80\xa8");
    auto got = request(server.port(), "GET", "/api/files/a%20b");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "{\"name\":\"a b\",\"content\":\"line\\n\xc3\xa4\\u2028\"}\n");
}

// A document of several MiB goes in and comes back exactly, its answer one
// chunk as long as the whole JSON text, on a connection that stays usable.
TEST(FilesApiTest, ALargeDocumentRoundTripsExactly) {
    ServerProcess server;
    std::string content, escaped;
    for (int i = 0; content.size() < (5 << 20); ++i) {
        std::string n = std::to_string(i);
        content += "line " + n + " <a href=\"x\">&</a>\t\xc3\xa9\xe2\x80\xa8\n";
        escaped +=
            "line " + n + " \\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\\t\xc3\xa9\\u2028\\n";
    }
    const std::string answer = "{\"name\":\"big\",\"content\":\"" + escaped + "\"}\n";
    Connection c("127.0.0.1", server.port());
    c.send(req("PUT", "/api/files/big", "{\"content\":\"" + escaped + "\"}"));
    auto put = c.read(false, std::chrono::seconds(60));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
    EXPECT_TRUE(put->body == answer);
    EXPECT_TRUE(readFile(server.dir() / "data/big.md") == content);

    c.send(req("GET", "/api/files/big"));
    auto got = c.read(false, std::chrono::seconds(60));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_TRUE(got->body == answer);
    std::stringstream oneChunk;
    oneChunk << "\r\n\r\n" << std::hex << answer.size() << "\r\n";
    EXPECT_NE(got->raw.find(oneChunk.str()), std::string::npos) << got->raw.substr(0, 300);
    EXPECT_TRUE(got->raw.ends_with(answer + "\r\n0\r\n\r\n"));

    c.send(req("GET", "/api/health"));
    auto health = c.read();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "{\"status\":\"ok\"}\n");
}

// A large document's answer is read from the file while it is sent: a save
// that replaces the document meanwhile (and is answered at once) leaves the
// answer under way the version it began with, byte for byte.
TEST(FilesApiTest, ADocumentSavedOverWhileItIsSentIsAnsweredInOneVersion) {
    ServerProcess server;
    std::string old;
    for (int i = 0; old.size() < (16 << 20); ++i) old += "old line " + std::to_string(i) + " & <x>\n";
    writeFile(server.dir() / "data/big.md", old);
    std::string escaped;
    for (char ch : old) {
        if (ch == '&')
            escaped += "\\u0026";
        else if (ch == '<')
            escaped += "\\u003c";
        else if (ch == '>')
            escaped += "\\u003e";
        else if (ch == '\n')
            escaped += "\\n";
        else
            escaped += ch;
    }
    Connection reader("127.0.0.1", server.port());
    // A small window: most of the answer waits in the server while the save goes on.
    const int window = 64 * 1024;
    ASSERT_EQ(::setsockopt(reader.fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    reader.send(req("GET", "/api/files/big"));
    // The answer has begun once its first bytes are there.
    struct pollfd p = {reader.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);

    auto saved =
        request(server.port(), "PUT", "/api/files/big",
                "Content-Type: application/json\r\nContent-Length: 21\r\n", R"({"content":"new one"})");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200);
    EXPECT_EQ(readFile(server.dir() / "data/big.md"), "new one");

    auto got = reader.read(false, std::chrono::seconds(60));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_TRUE(got->body == "{\"name\":\"big\",\"content\":\"" + escaped + "\"}\n");
}

TEST(FilesApiTest, AClosedLogPipeDoesNotStopTheServer) {
    ServerProcess server;
    server.process().closeErr();
    // "File saved" is now written to a pipe nobody reads.
    auto saved = request(server.port(), "POST", "/api/files", "", R"({"name":"n","content":"c"})");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 201);
    auto health = request(server.port(), "GET", "/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(readFile(server.dir() / "data/n.md"), "c");
}

// A pipe holds about 64 KiB: a server whose log nobody read before the test
// asks for it would block on its next warning, holding the store's lock.
TEST(FilesApiTest, ALogLongerThanAPipeDoesNotStallTheServer) {
    ServerProcess server;
    Connection c("127.0.0.1", server.port());
    const std::string name(120, 'm');
    size_t answered = 0;
    // About 160 bytes a line: 2000 lines fill a pipe several times over.
    for (; answered < 2000; ++answered) {
        c.send(req("GET", "/api/files/" + name));
        auto a = c.read(false, std::chrono::seconds(5));
        if (!a || a->status != 404) break;
    }
    EXPECT_EQ(answered, 2000u);
    auto health = request(server.port(), "GET", "/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_TRUE(server.process().waitForErr("msg=\"File not found\" name=" + name, std::chrono::seconds(5)));
    std::string log = server.log();
    size_t lines = 0;
    for (size_t at = log.find("File not found"); at != std::string::npos;
         at = log.find("File not found", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2000u);
}

}  // namespace
}  // namespace scribrel::testing
