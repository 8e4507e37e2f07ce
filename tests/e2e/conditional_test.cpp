// Conditional saves through the binary: read-modify-write by many clients,
// on one server and on two servers sharing one data directory, loses no
// update; an edit made on disk by another program is a change too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

using namespace std::chrono_literals;

// Every header in fields must bring its own CRLF, because the blank line that ends the head is
// appended straight after them. POST and PUT state a Content-Length even when the body is empty.
std::string req(const std::string& method, const std::string& target, const std::string& fields = "",
                const std::string& body = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + fields;
    if (method == "POST" || method == "PUT")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// The content of a {"name":...,"content":"..."} answer without escapes.
std::string contentOf(const std::string& body) {
    const std::string key = "\"content\":\"";
    auto at = body.find(key);
    if (at == std::string::npos) return "";
    // Moving past the key first makes the next quote the closing one: from "content":"41" the
    // result is 41.
    at += key.size();
    return body.substr(at, body.find('"', at) - at);
}

// Shared by all client threads, hence the atomics. A 200 to a PUT counts as saved, a 412 as
// refused, and anything unexpected as other, which also ends that client.
struct Tally {
    std::atomic<int> saved{0}, refused{0}, other{0};
};

// Each client makes `increments` successful increments of the counter,
// retrying after every 412, spread over the servers; stops at the deadline.
// The servers' logs are read meanwhile, so that a full pipe never holds
// them up.
void race(const std::vector<ServerProcess*>& servers, int clients, int increments, Tally& t) {
    // The deadline is checked between rounds only. A client it stops leaves saved below the total
    // that the tests expect, so a stall shows up as a failed count.
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    std::atomic<bool> finished{false};
    std::thread drain([&] {
        while (!finished) {
            for (ServerProcess* s : servers) (void)s->log();
            std::this_thread::sleep_for(20ms);
        }
    });
    std::vector<std::thread> ts;
    for (int i = 0; i < clients; ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        ts.emplace_back([&, i] {
            // Clients are dealt out in turn: with two servers, even indexes talk to the first and
            // odd ones to the second.
            Connection c("127.0.0.1", servers[static_cast<size_t>(i) % servers.size()]->port());
            int done = 0;
            while (done < increments && std::chrono::steady_clock::now() < deadline) {
                c.send(req("GET", "/api/files/counter"));
                auto got = c.read();
                if (!got || got->status != 200 || !got->header("ETag")) {
                    ++t.other;
                    return;
                }
                // The number and the tag come from the same answer, so the save below holds only
                // if the counter is still n. If two clients both read 7, one stores 8, and the
                // other gets a 412, reads 8 and stores 9.
                const int n = std::stoi(contentOf(got->body));
                c.send(req("PUT", "/api/files/counter", "If-Match: " + *got->header("ETag") + "\r\n",
                           "{\"content\":\"" + std::to_string(n + 1) + "\"}"));
                auto put = c.read();
                if (put && put->status == 200) {
                    ++t.saved;
                    ++done;
                } else if (put && put->status == 412) {
                    // A refusal leaves done unchanged, so the next round reads the counter and its
                    // tag afresh.
                    ++t.refused;
                } else {
                    ++t.other;
                    return;
                }
            }
        });
    }
    // The clients must end before finished is set, or log reading could stop while the servers are
    // still writing.
    for (auto& th : ts) th.join();
    finished = true;
    drain.join();
}

TEST(ConditionalSaveTest, ConcurrentReadModifyWriteLosesNoIncrement) {
    ServerProcess server;
    writeFile(server.dir() / "data/counter.md", "0");
    Tally t;
    race({&server}, 16, 200, t);
    EXPECT_EQ(t.other, 0);
    EXPECT_EQ(t.saved, 16 * 200);
    // The counter starts at 0 and each successful save adds one, so a lost update would leave the
    // file below the 3200 saves counted.
    EXPECT_EQ(readFile(server.dir() / "data/counter.md"), std::to_string(t.saved));
    std::string log = server.log();
    // Whether any save is refused depends on timing, so the warning is required only if a client
    // saw a 412.
    if (t.refused > 0) {
        EXPECT_NE(log.find("level=warning msg=\"Save refused, document changed\" name=counter"),
                  std::string::npos);
    }
    EXPECT_EQ(log.find("level=error"), std::string::npos) << log.substr(0, 2000);
}

TEST(ConditionalSaveTest, TwoServersOnOneDataDirectoryLoseNoIncrement) {
    ServerProcess a;
    const std::string data = a.dir() / "data";
    // The second server is pointed at the first one's data directory, so both write the same
    // counter.md.
    ServerProcess b({"--data-dir", data});
    writeFile(data + "/counter.md", "0");
    Tally t;
    race({&a, &b}, 16, 200, t);
    EXPECT_EQ(t.other, 0);
    EXPECT_EQ(t.saved, 16 * 200);
    EXPECT_EQ(readFile(data + "/counter.md"), std::to_string(t.saved));
    // The count could come out right by luck without a lock between the processes, so neither log
    // may say that the lock is absent.
    for (ServerProcess* s : {&a, &b})
        EXPECT_EQ(s->log().find("Saves not locked across processes"), std::string::npos) << s->log();
}

TEST(ConditionalSaveTest, AnEditOnDiskBetweenReadAndSaveIsRefused) {
    ServerProcess server;
    const std::string path = server.dir() / "data/notes.md";
    writeFile(path, "mine");
    Connection c("127.0.0.1", server.port());
    c.send(req("GET", "/api/files/notes"));
    auto got = c.read();
    ASSERT_TRUE(got && got->header("ETag"));
    const std::string tag = *got->header("ETag");
    // The same bytes written again keep the tag; other bytes change it.
    writeFile(path, "mine");
    c.send(req("GET", "/api/files/notes", "If-None-Match: " + tag + "\r\n"));
    auto same = c.read();
    ASSERT_TRUE(same);
    // The 304 shows that the tag from before the rewrite still matches. It has no body but carries
    // the tag and the cross-origin header.
    EXPECT_EQ(same->status, 304);
    EXPECT_EQ(same->body, "");
    EXPECT_EQ(same->header("ETag").value_or(""), tag);
    EXPECT_EQ(same->header("Access-Control-Allow-Origin").value_or(""), "*");
    writeFile(path, "theirs");
    c.send(req("PUT", "/api/files/notes", "If-Match: " + tag + "\r\n", R"({"content":"mine, edited"})"));
    auto put = c.read();
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 412);
    EXPECT_EQ(put->body, "{\"error\":\"document changed\"}\n");
    // The refusal carries the tag of what is on disk now, so a client can retry without another
    // GET.
    ASSERT_TRUE(put->header("ETag"));
    EXPECT_NE(*put->header("ETag"), tag);
    // A refused save must leave the other program's text untouched.
    EXPECT_EQ(readFile(path), "theirs");
    // With the tag the refusal gave, the save goes through.
    c.send(req("PUT", "/api/files/notes", "If-Match: " + *put->header("ETag") + "\r\n",
               R"({"content":"merged"})"));
    auto retried = c.read();
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->status, 200);
    EXPECT_EQ(readFile(path), "merged");
}

}  // namespace
}  // namespace scribrel::testing
