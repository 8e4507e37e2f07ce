// A document larger than the machine's memory (a sparse file) through the
// binary: every request that would need its bytes fails as a failed read
// does, answered and logged, and the server goes on serving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/log_lines.h"
#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

// 1 << 40 is 1,099,511,627,776. The shift is made on a 64-bit value because shifting a 32-bit int
// by 40 places is undefined.
constexpr std::uint64_t kTerabyte = std::uint64_t{1} << 40;

// The headers go in as given and the blank line follows them directly, so each one must already
// end in CRLF, as in "If-Match: *\r\n". POST and PUT state a Content-Length even for an empty
// body.
std::string req(const std::string& method, const std::string& target, const std::string& headers = "",
                const std::string& body = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + headers;
    if (method == "POST" || method == "PUT")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

TEST(HugeDocumentTest, ATerabyteDocumentFailsEachRequestAsAFailedRead) {
    struct sysinfo si;
    ASSERT_EQ(::sysinfo(&si), 0);
    // sysinfo counts memory and swap in units of mem_unit bytes, hence the multiplication, done in
    // 64 bits. With 16 GiB of memory and 4 GiB of swap the product is 20 GiB, far below 1,024 GiB,
    // and the test runs. On a larger machine the read might succeed, and there would be no failure
    // to check.
    if ((static_cast<std::uint64_t>(si.totalram) + si.totalswap) * si.mem_unit >= kTerabyte)
        GTEST_SKIP() << "this machine could hold a terabyte in memory";
    ServerProcess server;
    const std::string path = server.dir() / "data/huge.md";
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // Growing an empty file this way writes no data: the file reports a terabyte and takes up
        // next to no disk space.
        int r = ::ftruncate(fd, static_cast<off_t>(kTerabyte));
        // Kept before close(), which may set errno itself and spoil the message below.
        int e = errno;
        ::close(fd);
        if (r != 0) GTEST_SKIP() << "the file system refuses a sparse file of 1 TiB: " << std::strerror(e);
    }
    struct Case {
        std::string method, target, headers, body;
        std::string answer, logged;
    } cases[] = {
        {"GET", "/api/files/huge", "", "", "{\"error\":\"failed to get file\"}\n", "Failed to get file"},
        {"GET", "/api/files/huge.md", "If-None-Match: *\r\n", "", "{\"error\":\"failed to get file\"}\n",
         "Failed to get file"},
        // A condition needs the document's bytes as well.
        {"PUT", "/api/files/huge", "If-Match: *\r\n", R"({"content":"x"})",
         "{\"error\":\"failed to update file\"}\n", "Failed to update file"},
        {"POST", "/api/files", "If-None-Match: *\r\n", R"({"name":"huge","content":"x"})",
         "{\"error\":\"failed to create file\"}\n", "Failed to create file"},
        {"DELETE", "/api/files/huge", "If-Match: \"0123456789abcdef\"\r\n", "",
         "{\"error\":\"failed to delete file\"}\n", "Failed to delete file"},
    };
    // One connection carries all the cases and the requests after them, so each 500 must also
    // leave it usable for the next request.
    Connection c("127.0.0.1", server.port());
    for (const Case& k : cases) {
        const std::string ctx = k.method + " " + k.target + " " + k.headers;
        // Both GET cases expect the same message, so a search of the whole log would let the first
        // one's line satisfy the second. Only what is logged from here on counts.
        std::size_t logBefore = server.log().size();
        c.send(req(k.method, k.target, k.headers, k.body));
        auto a = c.read();
        ASSERT_TRUE(a) << ctx << server.log();
        EXPECT_EQ(a->status, 500) << ctx;
        EXPECT_EQ(a->body, k.answer) << ctx;
        EXPECT_EQ(a->header("Content-Type").value_or(""), "application/json") << ctx;
        EXPECT_EQ(a->header("Access-Control-Allow-Origin").value_or(""), "*") << ctx;
        EXPECT_EQ(a->header("Access-Control-Allow-Methods").value_or(""), "GET, POST, PUT, DELETE, OPTIONS")
            << ctx;
        // A failure must not hand out a tag that a client could later send back as a condition.
        EXPECT_FALSE(a->header("ETag")) << ctx;
        bool found = false;
        // The cause is a read of huge.md for the PUT, POST and DELETE cases too, since their
        // conditions are checked before anything is written or removed. has() comes first so that
        // at() is not asked for a missing field.
        for (const LogLine& l : parseLogLines(server.log().substr(logBefore)))
            if (l.level == "error" && l.msg == k.logged && l.has("error"))
                found = found || l.fields.at("error").find("read data/huge.md: cannot allocate memory") !=
                                     std::string::npos;
        EXPECT_TRUE(found) << ctx << "\n" << server.log().substr(logBefore);
    }
    // The listing names it, the document is as it was, other documents work.
    c.send(req("GET", "/api/files"));
    auto list = c.read();
    ASSERT_TRUE(list);
    // One name only: the refused POST added nothing and the refused DELETE removed nothing.
    EXPECT_EQ(list->body, "[\"huge\"]\n");
    c.send(req("PUT", "/api/files/small", "", R"({"content":"fine"})"));
    auto put = c.read();
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The size would have shrunk to a few bytes had the refused PUT or POST replaced the document.
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kTerabyte);
}

}  // namespace
}  // namespace scribrel::testing
