// The front end's files through the whole server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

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
