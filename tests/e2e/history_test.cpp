// History through the binary: its routes and their failures, history off,
// the directories it refuses, two processes on one pair of directories, and
// saves cut off by kill -9 between their steps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

// The path is relative, so servers started in the same directory share one history, which the
// two-process and restart tests rely on.
const std::string kHistoryOn = "SCRIBRELD_HISTORY_DIR=./history";

// The content is pasted in without escaping, so it must hold no quotes, backslashes or control
// characters.
std::string bodyOf(const std::string& content) {
    return "{\"content\":\"" + content + "\"}";
}

// Throws when no answer comes, so callers can use the result without checking it. The crash test
// calls request directly instead, since a missing answer is an expected outcome there.
Answer call(int port, const std::string& method, const std::string& target, const std::string& body = "") {
    std::string headers = body.empty() ? "" : "Content-Type: application/json\r\n";
    std::optional<Answer> a = request(port, method, target, headers, body);
    if (!a) throw std::runtime_error("no answer to " + method + " " + target);
    return *a;
}

// The ids in a list of versions or trash entries, in order.
std::vector<std::string> idsIn(const std::string& body) {
    std::vector<std::string> ids;
    // The first group is the id without its quotes. The pattern takes any field called id, which
    // is why it serves both version lists and the trash.
    std::regex id(R"re("id":"([A-Za-z0-9_-]+)")re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    return ids;
}

// The contents of the version files of one subdirectory, and the other
// entries' names.
struct Kept {
    // Filled in directory order, which is unspecified, so comparing it with a list is sound only
    // while at most one distinct content is expected.
    std::vector<std::string> versions;
    std::vector<std::string> others;
};

Kept keptIn(const std::string& subdirectory) {
    Kept k;
    // A document without any kept version may have no subdirectory yet, which counts as empty
    // rather than as an error.
    if (!std::filesystem::exists(subdirectory)) return k;
    for (const auto& e : std::filesystem::directory_iterator(subdirectory)) {
        std::string file = e.path().filename();
        // Version files end in .md. Whatever else lies there, such as a remnant of a save cut
        // short, is reported by name so that tests can demand there be none.
        if (file.ends_with(".md"))
            k.versions.push_back(readFile(e.path()));
        else
            k.others.push_back(file);
    }
    return k;
}

TEST(HistoryApiTest, RoutesAnswerLikeTheFileApi) {
    ServerProcess server({}, {kHistoryOn}, "");
    int port = server.port();
    ASSERT_EQ(call(port, "POST", "/api/files", R"({"name":"x","content":"one"})").status, 201);
    ASSERT_EQ(call(port, "PUT", "/api/files/x", bodyOf("two")).status, 200);
    Answer list = call(port, "GET", "/api/history/x");
    ASSERT_EQ(list.status, 200) << list.raw;
    std::vector<std::string> ids = idsIn(list.body);
    // Creating the document keeps nothing. The PUT replaced "one", so that is the single version,
    // while "two" is still the current text.
    ASSERT_EQ(ids.size(), 1u) << list.body;
    const std::string& id = ids[0];
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";
    // Size 3 is the byte length of "one". The id goes into the pattern unescaped, which works
    // because idsIn admits only letters, digits, underscores and hyphens. The line break inside
    // the raw string matches the newline that ends the answer.
    const std::string listed =
        R"(\{"name":"x","versions":\[\{"id":")" + id + R"(","time":")" + time + R"(","size":3\}\]\}
)";
    EXPECT_TRUE(std::regex_match(list.body, std::regex(listed))) << list.body;
    EXPECT_EQ(list.header("Content-Type"), "application/json");
    EXPECT_EQ(list.header("Access-Control-Allow-Origin"), "*");

    // A .md suffix is dropped from the document name but not from the id. The name is judged
    // before the version: a..b with a real id gives 400, while the unknown name never gives 404
    // with that id and an empty list without one.
    struct Case {
        std::string method, target;
        int status;
        std::string body;  // a regular expression
    } cases[] = {
        {"GET", "/api/history/x.md", 200, listed},
        {"GET", "/api/history/never", 200, R"(\{"name":"never","versions":\[\]\}
)"},
        {"GET", "/api/history/x/" + id, 200,
         R"(\{"name":"x","id":")" + id + R"(","time":")" + time + R"(","content":"one"\}
)"},
        {"GET", "/api/history/x.md/" + id, 200, R"(\{"name":"x",.*"content":"one"\}
)"},
        {"GET", "/api/history/x/nope", 404, R"(\{"error":"version not found"\}
)"},
        {"GET", "/api/history/x/" + id + ".md", 404, R"(\{"error":"version not found"\}
)"},
        {"GET", "/api/history/x/" + id + "/", 404, R"(\{"error":"version not found"\}
)"},
        {"GET", "/api/history/never/" + id, 404, R"(\{"error":"version not found"\}
)"},
        {"GET", "/api/history/", 400, R"(\{"error":"invalid name"\}
)"},
        {"GET", "/api/history/a%5Cb", 400, R"(\{"error":"invalid name"\}
)"},
        {"GET", "/api/history/a..b/" + id, 400, R"(\{"error":"invalid name"\}
)"},
        {"GET", "/api/history/.md", 400, R"(\{"error":"invalid name"\}
)"},
        {"POST", "/api/history/x", 405, R"(\{"error":"method not allowed"\}
)"},
        {"PUT", "/api/history/x/" + id, 405, R"(\{"error":"method not allowed"\}
)"},
        {"DELETE", "/api/history/x", 405, R"(\{"error":"method not allowed"\}
)"},
        {"DELETE", "/api/trash", 405, R"(\{"error":"method not allowed"\}
)"},
        {"GET", "/api/trash", 200, R"(\{"documents":\[\]\}
)"},
    };
    // No case changes the document, since the POST, PUT and DELETE requests are all refused. They
    // can share one server, and the deletion below still finds "two".
    for (const Case& c : cases) {
        Answer a = call(port, c.method, c.target);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << "\n" << a.raw;
        EXPECT_TRUE(std::regex_match(a.body, std::regex(c.body))) << c.method << " " << c.target << "\n"
                                                                  << a.body;
    }

    // Deleting keeps the last text as a version as well, and the trash entry's id is that
    // version's id, so the history route can fetch it.
    ASSERT_EQ(call(port, "DELETE", "/api/files/x").status, 204);
    Answer trash = call(port, "GET", "/api/trash");
    ASSERT_EQ(trash.status, 200);
    std::vector<std::string> trashed = idsIn(trash.body);
    ASSERT_EQ(trashed.size(), 1u) << trash.body;
    EXPECT_TRUE(
        std::regex_match(trash.body, std::regex(R"(\{"documents":\[\{"name":"x","id":")" + trashed[0] +
                                                R"(","time":")" + time + R"(","size":3\}\]\}
)"))) << trash.body;
    Answer deleted = call(port, "GET", "/api/history/x/" + trashed[0]);
    EXPECT_NE(deleted.body.find(R"("content":"two")"), std::string::npos) << deleted.body;
    // Versions are listed newest first, so the one made by the deletion precedes the one made by
    // the PUT.
    EXPECT_EQ(idsIn(call(port, "GET", "/api/history/x").body), (std::vector<std::string>{trashed[0], id}));
    // Restoring is a save, after which it is no longer in the trash.
    ASSERT_EQ(call(port, "PUT", "/api/files/x", bodyOf("two")).status, 200);
    EXPECT_EQ(call(port, "GET", "/api/trash").body, "{\"documents\":[]}\n");
}

TEST(HistoryApiTest, WithoutTheSettingNothingIsKeptAndTheRoutesSaySo) {
    // The first round leaves the variable unset and the second sets it to nothing. Both must mean
    // that history is off.
    for (std::string setting : {"", "SCRIBRELD_HISTORY_DIR="}) {
        std::vector<std::string> env;
        if (!setting.empty()) env.push_back(setting);
        ServerProcess server({}, env, "");
        int port = server.port();
        ASSERT_EQ(call(port, "POST", "/api/files", R"({"name":"x","content":"one"})").status, 201);
        ASSERT_EQ(call(port, "PUT", "/api/files/x", bodyOf("two")).status, 200);
        ASSERT_EQ(call(port, "DELETE", "/api/files/x").status, 204);
        for (std::string target :
             {"/api/history/x", "/api/history/x/2026-12-21T10-00-00_000000Z", "/api/trash"}) {
            Answer a = call(port, "GET", target);
            EXPECT_EQ(a.status, 404) << target;
            // This wording differs from "version not found", so a client can tell a switched-off
            // history from a missing version.
            EXPECT_EQ(a.body, "{\"error\":\"history is not kept\"}\n") << target;
        }
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(server.dir().path()))
            entries.push_back(e.path().filename());
        // The replace and the delete above would each have kept a version, so a lone data
        // directory proves that nothing was written elsewhere.
        EXPECT_EQ(entries, std::vector<std::string>{"data"}) << setting;
        // Leaving out the first letter makes the search match both History and history.
        EXPECT_EQ(server.log().find("istory"), std::string::npos) << server.log();
    }
}

TEST(HistoryApiTest, TheHistoryDirectoryIsCreatedLikeTheDataDirectory) {
    TempDir dir;
    ::umask(027);
    ServerProcess server({}, {"SCRIBRELD_HISTORY_DIR=deep/er/history"}, dir.path());
    struct stat st;
    ASSERT_EQ(::stat((dir / "deep/er/history").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The server inherits the umask of 027 set above, and 0777 without those bits is 0750. The
    // missing parent directories have to be created on the way.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_NE(server.log().find("msg=\"Initializing history\" historyDir=deep/er/history"), std::string::npos)
        << server.log();
}

TEST(HistoryApiTest, RefusesAHistoryDirectoryThatIsInsideOrAroundTheDataDirectory) {
    // The error quotes both paths as they were given, not resolved. The link cases need the
    // comparison to follow symbolic links, even where the rest of the path, as in
    // link/old/history, does not exist yet.
    struct Case {
        std::string history;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"./data", {}, "history directory ./data is the data directory ./data"},
        {"data/", {}, "history directory data/ is the data directory ./data"},
        {"link", {}, "history directory link is the data directory ./data"},
        {"data/history", {}, "history directory data/history is inside the data directory ./data"},
        {"link/old/history", {}, "history directory link/old/history is inside the data directory ./data"},
        {".", {}, "history directory . contains the data directory ./data"},
        {"notes",
         {"--data-dir", "notes/mine"},
         "history directory notes contains the data directory notes/mine"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ::mkdir((dir / "data").c_str(), 0755);
        ASSERT_EQ(::symlink("data", (dir / "link").c_str()), 0);
        std::vector<std::string> args = {"--port", std::to_string(freePort())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // This start has to end by itself, so the test runs a plain Process and waits for its exit
        // status and log.
        Process p(SCRIBRELD_BINARY, args, dir.path(), false, {"SCRIBRELD_HISTORY_DIR=" + c.history});
        Finished f = p.wait();
        EXPECT_EQ(f.exitStatus, 1) << c.history << "\n" << f.err;
        // Log entries begin with time=, so the last such mark starts the final entry, and the
        // fatal message must be that one.
        std::string last = f.err.substr(f.err.rfind("time="));
        EXPECT_NE(last.find("level=fatal msg=\"Server failed to start\" error=\"" + c.error + "\""),
                  std::string::npos)
            << f.err;
        // Nothing was made inside the data directory.
        EXPECT_TRUE(std::filesystem::is_empty(dir / "data")) << c.history;
    }
}

TEST(HistoryApiTest, TwoProcessesKeepOneVersionOfEachReplacedContent) {
    TempDir dir;
    ServerProcess a({}, {kHistoryOn}, dir.path());
    ServerProcess b({}, {kHistoryOn}, dir.path());
    // Whether the two saves really overlap is a matter of timing, so the race is repeated, with a
    // new document each round to start from an empty history.
    for (int round = 0; round < 30; ++round) {
        std::string name = "d" + std::to_string(round);
        ASSERT_EQ(call(a.port(), "PUT", "/api/files/" + name, bodyOf("first")).status, 200);
        // Both replace it at once: only one of them may keep "first".
        auto viaA = std::async(std::launch::async,
                               [&] { return call(a.port(), "PUT", "/api/files/" + name, bodyOf("from a")); });
        // The async policy gives each save its own thread. A deferred one would run only at get,
        // one after the other, and there would be no race.
        auto viaB = std::async(std::launch::async,
                               [&] { return call(b.port(), "PUT", "/api/files/" + name, bodyOf("from b")); });
        // Neither save carries a condition, so both must succeed. Waiting for both also ensures
        // that the history is read only after they are done.
        ASSERT_EQ(viaA.get().status, 200);
        ASSERT_EQ(viaB.get().status, 200);
        Kept k = keptIn(dir / ("history/" + name));
        // A second "first" would mean that both processes kept the same content. The later save
        // also replaces "from a" or "from b", and the test expects no version of that text.
        EXPECT_EQ(k.versions, std::vector<std::string>{"first"}) << name;
        EXPECT_EQ(k.others, std::vector<std::string>{}) << name;
    }
}

// A save of "new" over "old", killed before its Nth flush or rename, for
// each N until one completes: the document is the old one, or the new one
// with the old one kept; no version file holds anything else; and the next
// start clears what was cut short.
TEST(HistoryCrashTest, ASaveKilledBetweenAnyTwoStepsLosesNothing) {
    int killedAfterTheRename = 0, killed = 0;
    bool completed = false;
    // The shim counts steps from process start and kills before step N, so a save that ends at
    // step 5 is first completed with N at 6. The limit of 20 keeps the loop finite if no save ever
    // completes.
    for (int n = 1; n <= 20 && !completed; ++n) {
        // Each N begins with fresh directories, so that nothing left by the previous kill shifts
        // the steps.
        TempDir dir;
        ::mkdir((dir / "data").c_str(), 0755);
        writeFile(dir / "data/doc.md", "old");
        // AddressSanitizer refuses to start when another library is loaded ahead of its runtime,
        // as the preloaded shim is, so that check is switched off. Builds without it ignore the
        // option.
        std::vector<std::string> env = {kHistoryOn, "LD_PRELOAD=" SCRIBREL_CRASH_SHIM,
                                        "SCRIBREL_CRASH_AT=" + std::to_string(n),
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
        {
            // The inner block ends this server before the files are examined and before another
            // starts on the same directories.
            ServerProcess server({}, env, dir.path());
            std::optional<Answer> put = request(server.port(), "PUT", "/api/files/doc",
                                                "Content-Type: application/json\r\n", bodyOf("new"));
            // An answer means that the server survived the save and has to be killed here. No
            // answer means that it should have died already, so its end is only collected.
            Finished f = put ? server.process().kill() : server.process().wait();
            completed = put.has_value();
            if (!completed) {
                ++killed;
                // The signal tells the shim's kill from an ordinary exit or another crash.
                EXPECT_EQ(f.signal, SIGKILL) << "step " << n << ": " << f.err;
            }
        }
        std::string doc = readFile(dir / "data/doc.md");
        // Taken before the restart, which would tidy away what the kill left behind.
        Kept k = keptIn(dir / "history/doc");
        if (doc == "new") {
            // Once the document shows the new text, the old one must already be in the history, so
            // the version has to be in place before the document's rename.
            EXPECT_EQ(k.versions, std::vector<std::string>{"old"}) << "step " << n;
            if (!completed) ++killedAfterTheRename;
        } else {
            EXPECT_EQ(doc, "old") << "step " << n;
            // Before that rename the version may or may not be there, but a half-written one must
            // never bear a version's name.
            for (const std::string& v : k.versions) EXPECT_EQ(v, "old") << "step " << n;
        }
        // A start without the preloaded library tidies and answers the same.
        ServerProcess again({}, {kHistoryOn}, dir.path());
        EXPECT_EQ(keptIn(dir / "history/doc").others, std::vector<std::string>{}) << "step " << n;
        Answer list = call(again.port(), "GET", "/api/history/doc");
        // The list must offer as many versions as there are files, so the restart neither hides a
        // kept version nor lists a remnant.
        EXPECT_EQ(idsIn(list.body).size(), keptIn(dir / "history/doc").versions.size()) << "step " << n;
    }
    // If this fails, even the largest N cut the save off, and later steps went untested.
    EXPECT_TRUE(completed);
    // Cut off before the version's flush, before its rename, before the
    // directory's flush, before the document's rename, and once after it.
    EXPECT_GE(killed, 5);
    EXPECT_GE(killedAfterTheRename, 1);
}

}  // namespace
}  // namespace scribrel::testing
