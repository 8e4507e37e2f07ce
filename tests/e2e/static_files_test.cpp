// The front end's files through the whole server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

TEST(StaticFilesTest, ServesTheStaticDirectoryOfTheWorkingDirectory) {
    ServerProcess server;
    ::mkdir((server.dir() / "static").c_str(), 0755);
    writeFile(server.dir() / "static/index.html", "<!doctype html><title>Scribrel</title>\n");
    auto root = request(server.port(), "GET", "/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->body, "<!doctype html><title>Scribrel</title>\n");
    EXPECT_EQ(root->header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(root->header("Access-Control-Allow-Origin").value_or(""), "*");
    auto index = request(server.port(), "GET", "/index.html?x=1");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 301);
    EXPECT_EQ(index->header("Location").value_or(""), "./?x=1");
}

// The editor's bundle, coded: app.js.gz goes out in place of app.js to a
// client that allows gzip, with the cross-origin fields as every answer; a
// client that does not, or asks for a range, gets the same bytes as a server
// without the coded file.
TEST(StaticFilesTest, AGzipFileBesideAFileAnswersClientsThatAllowGzip) {
    ServerProcess server;
    ::mkdir((server.dir() / "static").c_str(), 0755);
    writeFile(server.dir() / "static/app.js", "console.log('the bundle');\n");
    const std::string coded("\x1f\x8b\x08\x00 coded", 9);
    writeFile(server.dir() / "static/app.js.gz", coded);

    auto gz = request(server.port(), "GET", "/app.js", "Accept-Encoding: gzip, deflate, br\r\n");
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->status, 200);
    EXPECT_EQ(gz->body, coded);
    EXPECT_EQ(gz->header("Content-Encoding").value_or(""), "gzip");
    EXPECT_EQ(gz->header("Vary").value_or(""), "Accept-Encoding");
    EXPECT_EQ(gz->header("Content-Type").value_or(""), "text/javascript; charset=utf-8");
    EXPECT_EQ(gz->header("Access-Control-Allow-Origin").value_or(""), "*");
    const std::string etag = gz->header("ETag").value_or("");
    ASSERT_FALSE(etag.empty());
    auto again =
        request(server.port(), "GET", "/app.js", "Accept-Encoding: gzip\r\nIf-None-Match: " + etag + "\r\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);

    const std::string plainRequests[] = {"", "Accept-Encoding: gzip;q=0\r\n",
                                         "Accept-Encoding: gzip\r\nRange: bytes=0-6\r\n"};
    std::vector<std::string> withCoded, without;
    for (const auto& extra : plainRequests) {
        auto a = request(server.port(), "GET", "/app.js", extra);
        ASSERT_TRUE(a);
        withCoded.push_back(a->raw);
    }
    ::unlink((server.dir() / "static/app.js.gz").c_str());
    for (const auto& extra : plainRequests) {
        auto a = request(server.port(), "GET", "/app.js", extra);
        ASSERT_TRUE(a);
        without.push_back(a->raw);
    }
    // The Date field may tick between the two; everything else is equal.
    auto dateless = [](std::string raw) {
        auto at = raw.find("\r\nDate: ");
        if (at != std::string::npos) raw.erase(at, raw.find("\r\n", at + 2) - at);
        return raw;
    };
    for (std::size_t i = 0; i < without.size(); ++i) {
        EXPECT_EQ(dateless(withCoded[i]), dateless(without[i])) << plainRequests[i];
        EXPECT_EQ(withCoded[i].find("Content-Encoding"), std::string::npos) << plainRequests[i];
    }
}

TEST(StaticFilesTest, AClientThatLeavesMidDownloadDoesNotStopTheServer) {
    ServerProcess server;
    ::mkdir((server.dir() / "static").c_str(), 0755);
    writeFile(server.dir() / "static/big.bin", std::string(1 << 20, 'x'));
    for (int i = 0; i < 50; ++i) {
        Connection c("127.0.0.1", server.port());
        // Pipelined, so the server is still sending when the client leaves.
        c.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\nGET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        // Leave after the first bytes, with most of the file still to send.
        char buf[4096];
        ASSERT_GT(::recv(c.fd(), buf, sizeof buf, 0), 0);
    }
    auto health = request(server.port(), "GET", "/api/health");
    ASSERT_TRUE(health) << server.log();
    EXPECT_EQ(health->status, 200);
}

}  // namespace
}  // namespace scribrel::testing
