// The file API called directly: a real store on a temporary directory and a
// logger at debug level writing to a file whose lines are parsed back.
#include "handlers/handlers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "storage/etag.h"
#include "tests/support/handler_call.h"
#include "tests/support/log_lines.h"
#include "tests/support/pool_hold.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

namespace fs = std::filesystem;

// The handler's own lines: its debug lines and its failure events (the store
// logs "Failed to delete file" too, but always with a name).
bool isHandlerLine(const LogLine& l) {
    // A new failure message of the handler has to be added here too; otherwise expectHandlerLog
    // would not count its line and a case that expects the event would fail.
    static const std::set<std::string> failures = {"Invalid request body",  "Failed to list files",
                                                   "Failed to create file", "Failed to get file",
                                                   "Failed to update file", "Failed to delete file"};
    if (l.msg.starts_with("Handling ")) return true;
    return failures.count(l.msg) && !l.has("name");
}

struct Answer {
    int status = 0;
    std::string body;
    http::Headers headers;
    std::vector<LogLine> log;  // every line written during the call
    std::vector<LogLine> handlerLog() const {
        std::vector<LogLine> out;
        for (auto& l : log)
            if (isHandlerLine(l)) out.push_back(l);
        return out;
    }
    bool logged(const std::string& msg) const {
        for (auto& l : log)
            if (l.msg == msg) return true;
        return false;
    }
};

// What a case expects of the handler's failure event, if any.
struct Event {
    // errorPrefix is just the start of the error text, because the rest may come from the system.
    // An empty prefix accepts any text that is not itself empty.
    std::string level, msg, errorPrefix;
};

// Far larger than the bodies sent with it, so each of those arrives in one piece.
constexpr size_t kWhole = 1 << 20;

// Members are built in the order they stand in, and later ones need earlier ones: the descriptor
// needs tmp, log needs the descriptor, store needs dataDir and log, and handler needs store and
// log. Moving one up would hand out something not yet built.
class HandlersTest : public ::testing::Test {
protected:
    HandlersTest() : logFd_(::open((tmp / "log").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        // The handler's first line is at debug level; at a higher level expectHandlerLog would
        // miss it.
        log.setLevel(logging::Level::kDebug);
        fs::create_directory(dataDir);
    }
    ~HandlersTest() override { ::close(logFd_); }

    // Lines written since the last call.
    std::vector<LogLine> newLogLines() {
        // The file is read from its start each time and logSeen_ marks where parsing goes on: with
        // 120 bytes seen, the first new line starts at offset 120.
        std::string all = readFile(tmp / "log");
        std::vector<LogLine> out;
        for (size_t pos = logSeen_, nl; (nl = all.find('\n', pos)) != std::string::npos; pos = nl + 1)
            out.push_back(parseLogLine(std::string_view(all).substr(pos, nl - pos)));
        logSeen_ = all.size();
        return out;
    }

    // Routes as the server does: exactly /api/files to FilesHandler, everything else to FileHandler.
    http::RequestHandler route(const std::string& path) {
        // The returned function holds this, so it may be used only while the fixture lives. The
        // path alone decides here, not the method.
        if (path == "/api/files")
            return [this](http::ResponseWriter& w, http::Request& r) { return handler.FilesHandler(w, r); };
        return [this](http::ResponseWriter& w, http::Request& r) { return handler.FileHandler(w, r); };
    }

    // Sends one request straight into the handler and gathers what it did. piece sets the size of
    // the parts in which the body is handed over, and fields are added one by one, so a name may
    // come twice.
    Answer send(const std::string& method, const std::string& target, const std::string& body = "",
                size_t piece = kWhole, const std::vector<std::pair<std::string, std::string>>& fields = {}) {
        TestRequest t(method, target);
        t.body = StringBody(body, piece);
        for (const auto& [name, value] : fields) t.request.headers.add(name, value);
        // Throws away the lines of earlier setup, so that the log in the answer holds this call's
        // lines only.
        newLogLines();
        auto w = call(route(t.request.path), t.request);
        // The list follows the field order of Answer. It is evaluated from left to right, and call
        // has returned by now, so newLogLines reads the log after the handler is done.
        return Answer{w.status(), bodyText(w), w.sentHeaders(), newLogLines()};
    }

    std::string doc(const std::string& name) const { return dataDir + "/" + name; }
    // The entries of the data directory, names with their content (directories end in "/").
    std::map<std::string, std::string> onDisk() const {
        // A sorted map, so a comparison does not depend on the order in which the system lists
        // entries.
        std::map<std::string, std::string> out;
        for (auto& e : fs::directory_iterator(dataDir)) {
            std::string n = e.path().filename().string();
            // The slash keeps a directory named x.md apart from a file of that name. What is
            // inside a directory is not read.
            if (e.is_directory())
                out[n + "/"] = "";
            else
                out[n] = readFile(e.path().string());
        }
        return out;
    }

    TempDir tmp;
    std::string dataDir = tmp / "data";

private:
    int logFd_;
    size_t logSeen_ = 0;

protected:
    logging::Logger log{logFd_, logging::Logger::Form::kPlain};
    storage::Storage store{dataDir, &log};
    handlers::Handler handler{&store, &log};
};

// Every JSON answer: exactly this content type, nothing else the handler adds.
void expectJSON(const Answer& a, const std::string& context) {
    // ASSERT leaves just this helper, not the test that called it; it stops here because the next
    // line dereferences the value.
    ASSERT_TRUE(a.headers.get("Content-Type")) << context;
    EXPECT_EQ(*a.headers.get("Content-Type"), "application/json") << context;
    // Holds for the 405 answers too: they name no allowed methods.
    EXPECT_FALSE(a.headers.has("Allow")) << context;
    ASSERT_FALSE(a.body.empty()) << context;
    EXPECT_EQ(a.body.back(), '\n') << context;
}

// The handler wrote its debug line first and then exactly the expected event.
void expectHandlerLog(const Answer& a, const std::string& debugMsg, const std::string* name,
                      const std::optional<Event>& event, const std::string& context) {
    auto lines = a.handlerLog();
    // Without an event there must be no second line. A missing document is one such case: the
    // handler adds nothing and the store logs the warning.
    ASSERT_EQ(lines.size(), event ? 2u : 1u) << context;
    EXPECT_EQ(lines[0].level, "debug") << context;
    EXPECT_EQ(lines[0].msg, debugMsg) << context;
    // A null name means that the debug line must carry no field at all, as for list and create,
    // where the path names no document.
    if (name) {
        EXPECT_EQ(lines[0].fields, (std::map<std::string, std::string>{{"name", *name}})) << context;
    } else {
        EXPECT_TRUE(lines[0].fields.empty()) << context;
    }
    if (!event) return;
    EXPECT_EQ(lines[1].level, event->level) << context;
    EXPECT_EQ(lines[1].msg, event->msg) << context;
    ASSERT_EQ(lines[1].fields.size(), 1u) << context << ": only the error field";
    ASSERT_TRUE(lines[1].has("error")) << context;
    EXPECT_TRUE(lines[1].fields.at("error").starts_with(event->errorPrefix))
        << context << ": " << lines[1].fields.at("error");
    EXPECT_GT(lines[1].fields.at("error").size(), 0u) << context;
}

// Shared by create and update, which log a rejected body alike. The prefix is empty since the text
// depends on what went wrong with the body.
const Event kInvalidBody{"warning", "Invalid request body", ""};

// Method names are matched exactly, so "get" and "Post" are refused like PATCH, and HEAD is not
// treated as a GET.
TEST_F(HandlersTest, DispatchersAnswerWithoutTouchingTheStore) {
    struct Case {
        std::string method, target;
        int status;
        std::string body;
    } cases[] = {
        {"PATCH", "/api/files", 405, "{\"error\":\"method not allowed\"}\n"},
        {"HEAD", "/api/files", 405, "{\"error\":\"method not allowed\"}\n"},
        {"PUT", "/api/files", 405, "{\"error\":\"method not allowed\"}\n"},
        {"DELETE", "/api/files", 405, "{\"error\":\"method not allowed\"}\n"},
        {"get", "/api/files", 405, "{\"error\":\"method not allowed\"}\n"},
        {"Post", "/api/files", 405, "{\"error\":\"method not allowed\"}\n"},
        // The empty name is judged before the method.
        {"POST", "/api/files/", 400, "{\"error\":\"filename required\"}\n"},
        {"GET", "/api/files/", 400, "{\"error\":\"filename required\"}\n"},
        {"PATCH", "/api/files/", 400, "{\"error\":\"filename required\"}\n"},
        {"PATCH", "/api/files/notes", 405, "{\"error\":\"method not allowed\"}\n"},
        {"HEAD", "/api/files/notes", 405, "{\"error\":\"method not allowed\"}\n"},
        {"POST", "/api/files/notes", 405, "{\"error\":\"method not allowed\"}\n"},
        {"get", "/api/files/notes", 405, "{\"error\":\"method not allowed\"}\n"},
        // ".md" leaves the empty name, but something was left after the prefix.
        {"POST", "/api/files/.md", 405, "{\"error\":\"method not allowed\"}\n"},
    };
    for (auto& c : cases) {
        std::string ctx = c.method + " " + c.target;
        // The body is a valid document on purpose: a POST that got through would leave x.md
        // behind, which the check after the loop would find.
        auto a = send(c.method, c.target, R"({"name":"x","content":"y"})");
        EXPECT_EQ(a.status, c.status) << ctx;
        EXPECT_EQ(a.body, c.body) << ctx;
        expectJSON(a, ctx);
        // The whole log at debug level is looked at here, not just the handler's lines, so a call
        // of the store would show by its own lines.
        EXPECT_TRUE(a.log.empty()) << ctx << ": dispatchers log nothing, the store is not called";
    }
    EXPECT_TRUE(onDisk().empty());
}

// Names count only with a lower-case .md at the end, and only for files: sub.md is a directory and
// stays out. An empty list is answered as null, not as an empty array.
TEST_F(HandlersTest, ListFiles) {
    struct Case {
        std::string what;
        std::function<void()> setup;
        int status;
        std::string body;
        std::optional<Event> event;
    } cases[] = {
        {"empty directory", [] {}, 200, "null\n", {}},
        {"nothing that counts",
         [&] {
             writeFile(doc("notes.txt"), "x");
             writeFile(doc("x.MD"), "x");
             fs::create_directory(doc("sub.md"));
         },
         200,
         "null\n",
         {}},
        {"two documents",
         [&] {
             writeFile(doc("notes.md"), "x");
             writeFile(doc("hello.md"), "");
         },
         200,
         "[\"hello\",\"notes\"]\n",
         {}},
        {"names are escaped",
         [&] { writeFile(doc("<a&b>.md"), ""); },
         200,
         "[\"\\u003ca\\u0026b\\u003e\"]\n",
         {}},
        {"store failure", [&] { fs::remove(dataDir); }, 500, "{\"error\":\"failed to list files\"}\n",
         Event{"error", "Failed to list files", "failed to read data directory: open " + dataDir + ": "}},
    };
    // Each case starts from an empty data directory; the failure case then removes it in its
    // setup, which fs::remove can do only because it is empty.
    for (auto& c : cases) {
        fs::remove_all(dataDir);
        fs::create_directory(dataDir);
        c.setup();
        auto a = send("GET", "/api/files");
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.body, c.body) << c.what;
        expectJSON(a, c.what);
        expectHandlerLog(a, "Handling list files request", nullptr, c.event, c.what);
    }
}

// Listings that wait for the pool together share one store call, and that
// call reads the directory after every one of them asked: a document written
// while they wait is in all their answers.
TEST_F(HandlersTest, ListingsWaitingTogetherShareOneFreshStoreCall) {
    writeFile(doc("first.md"), "");
    // The handler gets references to the request and the writer, so both have to stay in place
    // until the coroutine ends. Standing above io, they also outlive coroutines that io destroys
    // with itself.
    struct Pending {
        TestRequest t{"GET", "/api/files"};
        http::ResponseWriter w;
        bool done = false;
    } pending[3];
    boost::asio::io_context io;
    newLogLines();
    {
        // Keeps the pool busy until the end of this block, so that the three listings are all
        // asked before any of them can be read.
        PoolHold hold;
        auto list = route("/api/files");
        for (auto& p : pending)
            boost::asio::co_spawn(io, list(p.w, p.t.request), [&p](std::exception_ptr) { p.done = true; });
        io.poll();  // each has asked and now waits for the pool
        for (auto& p : pending) ASSERT_FALSE(p.done);
        // Written after all three asked but before the block ends and the pool goes on, so the one
        // shared read must come late enough to see it.
        writeFile(doc("second.md"), "");
    }
    // Returns as soon as no work is left; the 20 seconds only bound a run that hangs.
    io.run_for(std::chrono::seconds(20));
    for (auto& p : pending) {
        ASSERT_TRUE(p.done);
        EXPECT_EQ(p.w.status(), 200);
        EXPECT_EQ(bodyText(p.w), "[\"first\",\"second\"]\n");
        EXPECT_EQ(*p.w.sentHeaders().get("Content-Type"), "application/json");
    }
    int handled = 0, storeCalls = 0;
    for (auto& l : newLogLines()) {
        // The comparisons add 0 or 1. Three handler lines against one line from the store is what
        // shows the sharing, since three separate reads would give the same answers.
        handled += l.msg == "Handling list files request";
        storeCalls += l.msg == "Listing all files";
    }
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(storeCalls, 1);
}

// The same fixture under another suite name, so that a filter can run or leave out the tests about
// concurrency on their own.
class HandlersConcurrencyTest : public HandlersTest {};

// A listing never takes the result of a store call already under way: after a
// document is written, the next listing names it, however many other
// listings are being read meanwhile.
TEST_F(HandlersConcurrencyTest, AListingAfterAWriteNamesTheDocumentWhileOthersList) {
    std::atomic<bool> stop = false;
    std::vector<std::thread> listers;
    for (int i = 0; i < 4; ++i)
        listers.emplace_back([&] {
            auto list = route("/api/files");
            while (!stop) {
                TestRequest t("GET", "/api/files");
                auto w = call(list, t.request);
                // No assertion here: a lister that gets another status just ends, and the verdict
                // is left to the loop below.
                if (w.status() != 200) break;
            }
        });
    std::string missing;
    // Up to 150 rounds, since the overlap with a listing under way is a matter of timing; the
    // first document left out ends the loop.
    for (int i = 0; i < 150 && missing.empty(); ++i) {
        const std::string name = "d" + std::to_string(i);
        writeFile(doc(name + ".md"), "");
        TestRequest t("GET", "/api/files");
        auto w = call(route("/api/files"), t.request);
        // The name is searched with its quotes, so it has to be an entry of its own in the JSON
        // array.
        if (bodyText(w).find("\"" + name + "\"") == std::string::npos) missing = name;
    }
    // Destroying a thread that is still joinable ends the program, so the loop above records a
    // miss instead of leaving through an ASSERT, and the threads are joined before the check.
    stop = true;
    for (auto& t : listers) t.join();
    EXPECT_EQ(missing, "") << "a listing right after the write left it out";
}

// Two refusals answer 400 in different ways: a body that cannot be decoded logs an event, while a
// decoded one without a usable name, such as null or {}, is answered with "name is required" and
// logs nothing beyond the debug line.
TEST_F(HandlersTest, CreateFile) {
    using Disk = std::map<std::string, std::string>;
    struct Case {
        std::string body;
        int status;
        std::string answer;
        Disk disk;  // the data directory afterwards
        std::optional<Event> event;
    } cases[] = {
        {R"({"name":"notes","content":"hello"})",
         201,
         "{\"name\":\"notes\",\"content\":\"hello\"}\n",
         {{"notes.md", "hello"}},
         {}},
        {R"({"name":"notes"})", 201, "{\"name\":\"notes\"}\n", {{"notes.md", ""}}, {}},
        {R"({"NAME":"notes"})", 201, "{\"name\":\"notes\"}\n", {{"notes.md", ""}}, {}},
        {R"({"Name":"n","CONTENT":"c"})", 201, "{\"name\":\"n\",\"content\":\"c\"}\n", {{"n.md", "c"}}, {}},
        {R"({"name":"a","content":"x","name":"b"})",
         201,
         "{\"name\":\"b\",\"content\":\"x\"}\n",
         {{"b.md", "x"}},
         {}},
        {R"({"content":"x","name":"n","other":{"deep":[1,{"name":2}]}})",
         201,
         "{\"name\":\"n\",\"content\":\"x\"}\n",
         {{"n.md", "x"}},
         {}},
        // The body's name is used as it stands: no suffix removed, nothing trimmed.
        {R"({"name":"x.md","content":"c"})",
         201,
         "{\"name\":\"x.md\",\"content\":\"c\"}\n",
         {{"x.md.md", "c"}},
         {}},
        {R"({"name":" ","content":" c "})",
         201,
         "{\"name\":\" \",\"content\":\" c \"}\n",
         {{" .md", " c "}},
         {}},
        {" \r\n\t{\"name\":\"n\",\"content\":\"c\"} trailing {garbage",
         201,
         "{\"name\":\"n\",\"content\":\"c\"}\n",
         {{"n.md", "c"}},
         {}},
        {R"({"name":"n","content":"<p>&amp;</p>"})",
         201,
         "{\"name\":\"n\",\"content\":\"\\u003cp\\u003e\\u0026amp;\\u003c/p\\u003e\"}\n",
         {{"n.md", "<p>&amp;</p>"}},
         {}},
        {R"({"name":"n","content":"\ud83d\ude00\ud800\u00e4\n"})",
         201,
         "{\"name\":\"n\",\"content\":\"\xf0\x9f\x98\x80\xef\xbf\xbd\xc3\xa4\\n\"}\n",
         {{"n.md", "\xf0\x9f\x98\x80\xef\xbf\xbd\xc3\xa4\n"}},
         {}},
        {"null", 400, "{\"error\":\"name is required\"}\n", {}, {}},
        {"{}", 400, "{\"error\":\"name is required\"}\n", {}, {}},
        {R"({"name":null,"content":"x"})", 400, "{\"error\":\"name is required\"}\n", {}, {}},
        {R"({"name":"","content":"x"})", 400, "{\"error\":\"name is required\"}\n", {}, {}},
        {"", 400, "{\"error\":\"invalid request body\"}\n", {}, kInvalidBody},
        {" \n\t ", 400, "{\"error\":\"invalid request body\"}\n", {}, kInvalidBody},
        {R"([{"name":"n"}])", 400, "{\"error\":\"invalid request body\"}\n", {}, kInvalidBody},
        {R"("n")", 400, "{\"error\":\"invalid request body\"}\n", {}, kInvalidBody},
        {R"({"name":1})", 400, "{\"error\":\"invalid request body\"}\n", {}, kInvalidBody},
        {R"({"name":["n"]})", 400, "{\"error\":\"invalid request body\"}\n", {}, kInvalidBody},
        {R"({"name":"n","content":true})", 400, "{\"error\":\"invalid request body\"}\n", {}, kInvalidBody},
        {R"({"name":"n","content":"cut off)",
         400,
         "{\"error\":\"invalid request body\"}\n",
         {},
         kInvalidBody},
        {"{\"name\":\"n\",\"content\":\"a\x01z\"}",
         400,
         "{\"error\":\"invalid request body\"}\n",
         {},
         kInvalidBody},
        {R"({"name":"n",})", 400, "{\"error\":\"invalid request body\"}\n", {}, kInvalidBody},
        {R"({"name":"a/b","content":"x"})",
         500,
         "{\"error\":\"failed to create file\"}\n",
         {},
         Event{"error", "Failed to create file", "invalid filename"}},
        {R"({"name":"..","content":"x"})",
         500,
         "{\"error\":\"failed to create file\"}\n",
         {},
         Event{"error", "Failed to create file", "invalid filename"}},
    };
    // One run with the body in one piece and one with a byte at a time, so that escapes, keys and
    // UTF-8 sequences are also cut at each possible place.
    for (size_t piece : {kWhole, size_t{1}}) {
        for (auto& c : cases) {
            std::string ctx = c.body + " (pieces of " + std::to_string(piece) + ")";
            fs::remove_all(dataDir);
            fs::create_directory(dataDir);
            auto a = send("POST", "/api/files", c.body, piece);
            EXPECT_EQ(a.status, c.status) << ctx;
            EXPECT_EQ(a.body, c.answer) << ctx;
            expectJSON(a, ctx);
            EXPECT_EQ(onDisk(), c.disk) << ctx;
            expectHandlerLog(a, "Handling create file request", nullptr, c.event, ctx);
        }
    }
}

TEST_F(HandlersTest, CreateOverwritesAnExistingDocument) {
    // Longer than the new text, so that a save which did not cut the file would leave a tail
    // behind. The answer is 201 for a replaced document too.
    writeFile(doc("notes.md"), "old content that is longer");
    auto a = send("POST", "/api/files", R"({"name":"notes","content":"new"})");
    EXPECT_EQ(a.status, 201);
    EXPECT_EQ(a.body, "{\"name\":\"notes\",\"content\":\"new\"}\n");
    EXPECT_EQ(readFile(doc("notes.md")), "new");
}

// Create takes the name as it stands, so "x.md" is saved as x.md.md. Reading takes one .md off the
// path: x.md.md finds the document, while x.md asks for "x", which does not exist.
TEST_F(HandlersTest, CreatedNameEndingInMdListsAndReadsWithASecondSuffix) {
    ASSERT_EQ(send("POST", "/api/files", R"({"name":"x.md","content":"c"})").status, 201);
    EXPECT_EQ(send("GET", "/api/files").body, "[\"x.md\"]\n");
    EXPECT_EQ(send("GET", "/api/files/x.md.md").body, "{\"name\":\"x.md\",\"content\":\"c\"}\n");
    EXPECT_EQ(send("GET", "/api/files/x.md").status, 404);
}

// One .md is taken off the end of the path, in lower case only: notes.MD keeps its ending and is
// read from notes.MD.md. Percent escapes are decoded before the name is judged, so a%2Fb becomes
// a/b and is refused as an invalid name.
TEST_F(HandlersTest, GetFileAndNameExtraction) {
    writeFile(doc("notes.md"), "hello");
    writeFile(doc("notes.md.md"), "double");
    writeFile(doc("notes.MD.md"), "upper");
    writeFile(doc("a b.md"), "spaced");
    writeFile(doc("empty.md"), "");
    // Split in two because b is a hexadecimal digit and would be read as part of the escape before
    // it. The byte ff and the unfinished c3 each become U+FFFD in the answer.
    writeFile(doc("bad.md"),
              "a\xff"
              "b\xc3");
    // Holds what JSON must escape and what is escaped on top of that: the angle brackets, the
    // ampersand and the separators U+2028 and U+2029. The byte 7f goes out as it is.
    writeFile(doc("esc.md"), "<>&\"\\\b\f\n\r\t\x1b\x7f\xe2\x80\xa8\xe2\x80\xa9");
    // A directory with a document's name is not a missing document: reading it fails, so the
    // answer is 500 and not 404.
    fs::create_directory(doc("dir.md"));
    struct Case {
        std::string target, name;  // name: what the handler extracts
        int status;
        std::string answer;
        std::optional<Event> event;
    } cases[] = {
        {"/api/files/notes", "notes", 200, "{\"name\":\"notes\",\"content\":\"hello\"}\n", {}},
        {"/api/files/notes.md", "notes", 200, "{\"name\":\"notes\",\"content\":\"hello\"}\n", {}},
        {"/api/files/notes.md.md", "notes.md", 200, "{\"name\":\"notes.md\",\"content\":\"double\"}\n", {}},
        {"/api/files/notes.MD", "notes.MD", 200, "{\"name\":\"notes.MD\",\"content\":\"upper\"}\n", {}},
        {"/api/files/a%20b", "a b", 200, "{\"name\":\"a b\",\"content\":\"spaced\"}\n", {}},
        {"/api/files/empty", "empty", 200, "{\"name\":\"empty\"}\n", {}},
        {"/api/files/bad", "bad", 200, "{\"name\":\"bad\",\"content\":\"a\\ufffdb\\ufffd\"}\n", {}},
        {"/api/files/esc",
         "esc",
         200,
         "{\"name\":\"esc\",\"content\":"
         "\"\\u003c\\u003e\\u0026\\\"\\\\\\b\\f\\n\\r\\t\\u001b\x7f\\u2028\\u2029\"}"
         "\n",
         {}},
        {"/api/files/missing", "missing", 404, "{\"error\":\"file not found\"}\n", {}},
        {"/api/files/missing.md", "missing", 404, "{\"error\":\"file not found\"}\n", {}},
        {"/api/files/.md", "", 500, "{\"error\":\"failed to get file\"}\n",
         Event{"error", "Failed to get file", "invalid filename"}},
        {"/api/files/notes/", "notes/", 500, "{\"error\":\"failed to get file\"}\n",
         Event{"error", "Failed to get file", "invalid filename"}},
        {"/api/files/a%2Fb", "a/b", 500, "{\"error\":\"failed to get file\"}\n",
         Event{"error", "Failed to get file", "invalid filename"}},
        {"/api/files/dir", "dir", 500, "{\"error\":\"failed to get file\"}\n",
         Event{"error", "Failed to get file", "failed to read file: "}},
        // A path outside the prefix is used whole.
        {"/elsewhere/notes.md", "/elsewhere/notes", 500, "{\"error\":\"failed to get file\"}\n",
         Event{"error", "Failed to get file", "invalid filename"}},
    };
    for (auto& c : cases) {
        auto a = send("GET", c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.body, c.answer) << c.target;
        expectJSON(a, c.target);
        expectHandlerLog(a, "Handling get file request", &c.name, c.event, c.target);
        // A 404 has no event from the handler, so the trace of it in the log is the store's line.
        if (c.status == 404) {
            EXPECT_TRUE(a.logged("File not found")) << c.target << ": the store's warning";
        }
    }
}

// The same document read from the caches and, once its pages are dropped,
// by the pool: the same answer, ETag included, and the same log lines.
TEST_F(HandlersTest, CachedAndPoolReadsAnswerAlike) {
    // 8192 letters and 9 more bytes, 8201 in all, reach into a third page of 4 KiB. The tail holds
    // characters that need escaping.
    const std::string content = std::string(8192, 'c') + "\n\"<tail>\"";
    writeFile(doc("notes.md"), content);
    send("GET", "/api/files/notes");  // fills the kernel's caches
    // A tag that does not match keeps the answer a full 200 with its body, which can then be
    // compared.
    Answer cached = send("GET", "/api/files/notes", "", kWhole, {{"If-None-Match", "\"other\""}});
    // This descriptor serves to push the document's pages out of memory: fdatasync comes first
    // because posix_fadvise does not drop pages that are still to be written.
    int fd = ::open(doc("notes.md").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    // The advice may have no effect, so mincore is asked; mapping the file does not itself load
    // its pages.
    void* map = ::mmap(nullptr, content.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    unsigned char resident[4] = {};
    ASSERT_EQ(::mincore(map, content.size(), resident), 0);
    ::munmap(map, content.size());
    ::close(fd);
    // Only the lowest bit of each byte tells whether the page is in memory. If a page stayed, the
    // next read might not go through the pool and the comparison would show nothing.
    if ((resident[0] | resident[1] | resident[2]) & 1)
        GTEST_SKIP() << "this file system keeps the pages in memory";
    Answer pooled = send("GET", "/api/files/notes", "", kWhole, {{"If-None-Match", "\"other\""}});
    EXPECT_EQ(cached.status, 200);
    EXPECT_EQ(pooled.status, cached.status);
    // Comparing all headers includes the ETag, whose presence is checked separately below, since
    // two answers without one would also be equal.
    EXPECT_EQ(pooled.headers.all(), cached.headers.all());
    EXPECT_TRUE(cached.headers.has("ETag"));
    EXPECT_EQ(pooled.body, cached.body);
    auto lines = [](const Answer& a) {
        std::vector<std::string> out;
        for (auto& l : a.log)
            out.push_back(l.level + " " + l.msg + " " + (l.has("name") ? l.fields.at("name") : ""));
        return out;
    };
    EXPECT_EQ(lines(pooled), lines(cached));
}

// A read the caches can answer needs no pool thread; one they cannot (here a
// missing document) waits for the pool, and both answer as before.
TEST_F(HandlersTest, CachedReadsNeedNoPoolThread) {
    writeFile(doc("notes.md"), "hello");
    send("GET", "/api/files/notes");  // fills the kernel's caches
    struct Case {
        std::string target;
        bool needsPool;
        int status;
        std::string answer;
    } cases[] = {
        {"/api/files/notes", false, 200, "{\"name\":\"notes\",\"content\":\"hello\"}\n"},
        {"/api/files/missing", true, 404, "{\"error\":\"file not found\"}\n"},
    };
    for (auto& c : cases) {
        // With the pool taken, an answer can come only from the caches. Each case gets a new hold,
        // since the second one releases it.
        PoolHold hold;
        TestRequest t("GET", c.target);
        auto answer = callAsync(route(t.request.path), t.request);
        if (c.needsPool) {
            // Two hundred milliseconds without an answer are taken as waiting; then the pool is
            // released and the answer must come.
            EXPECT_FALSE(readySoon(answer, std::chrono::milliseconds(200))) << c.target;
            hold.release();
        }
        // For the cached document the pool is still held at this point, so the answer proves that
        // no pool thread was needed.
        ASSERT_TRUE(readySoon(answer, std::chrono::seconds(10))) << c.target;
        http::ResponseWriter w = answer.get();
        EXPECT_EQ(w.status(), c.status) << c.target;
        EXPECT_EQ(bodyText(w), c.answer) << c.target;
    }
}

TEST_F(HandlersTest, UpdateFile) {
    using Disk = std::map<std::string, std::string>;
    // What the directory holds before each case, and after each refused one.
    const Disk old = {{"notes.md", "old"}};
    // PUT answers 200 whether the document existed or is new, as fresh shows. Missing or null
    // content, and a body of null, save an empty document, so such a request empties notes.md. A
    // name in the body still has to be a string: 5 is rejected.
    struct Case {
        std::string target, name, body;
        int status;
        std::string answer;
        Disk disk;
        std::optional<Event> event;
    } cases[] = {
        {"/api/files/notes",
         "notes",
         R"({"content":"new"})",
         200,
         "{\"name\":\"notes\",\"content\":\"new\"}\n",
         {{"notes.md", "new"}},
         {}},
        {"/api/files/notes.md",
         "notes",
         R"({"CoNtEnT":"new"})",
         200,
         "{\"name\":\"notes\",\"content\":\"new\"}\n",
         {{"notes.md", "new"}},
         {}},
        // The body's name is decoded but the path names the document.
        {"/api/files/notes",
         "notes",
         R"({"name":"other","content":"new"})",
         200,
         "{\"name\":\"notes\",\"content\":\"new\"}\n",
         {{"notes.md", "new"}},
         {}},
        {"/api/files/notes", "notes", "{}", 200, "{\"name\":\"notes\"}\n", {{"notes.md", ""}}, {}},
        {"/api/files/notes",
         "notes",
         R"({"content":null})",
         200,
         "{\"name\":\"notes\"}\n",
         {{"notes.md", ""}},
         {}},
        {"/api/files/notes", "notes", "null", 200, "{\"name\":\"notes\"}\n", {{"notes.md", ""}}, {}},
        {"/api/files/fresh",
         "fresh",
         R"({"content":"x"})",
         200,
         "{\"name\":\"fresh\",\"content\":\"x\"}\n",
         {{"notes.md", "old"}, {"fresh.md", "x"}},
         {}},
        {"/api/files/a%20b",
         "a b",
         R"({"content":"x"})",
         200,
         "{\"name\":\"a b\",\"content\":\"x\"}\n",
         {{"notes.md", "old"}, {"a b.md", "x"}},
         {}},
        {"/api/files/notes", "notes", R"({"content":"new")", 400, "{\"error\":\"invalid request body\"}\n",
         old, kInvalidBody},
        {"/api/files/notes", "notes", "", 400, "{\"error\":\"invalid request body\"}\n", old, kInvalidBody},
        {"/api/files/notes", "notes", R"({"content":5})", 400, "{\"error\":\"invalid request body\"}\n", old,
         kInvalidBody},
        {"/api/files/notes", "notes", R"({"name":5,"content":"x"})", 400,
         "{\"error\":\"invalid request body\"}\n", old, kInvalidBody},
        {"/api/files/notes", "notes", R"(["content"])", 400, "{\"error\":\"invalid request body\"}\n", old,
         kInvalidBody},
        {"/api/files/.md", "", R"({"content":"x"})", 500, "{\"error\":\"failed to update file\"}\n", old,
         Event{"error", "Failed to update file", "invalid filename"}},
        {"/api/files/a%2Fb", "a/b", R"({"content":"x"})", 500, "{\"error\":\"failed to update file\"}\n", old,
         Event{"error", "Failed to update file", "invalid filename"}},
        {"/api/files/notes/", "notes/", R"({"content":"x"})", 500, "{\"error\":\"failed to update file\"}\n",
         old, Event{"error", "Failed to update file", "invalid filename"}},
    };
    for (size_t piece : {kWhole, size_t{1}}) {
        for (auto& c : cases) {
            std::string ctx = c.target + " " + c.body + " (pieces of " + std::to_string(piece) + ")";
            fs::remove_all(dataDir);
            fs::create_directory(dataDir);
            writeFile(doc("notes.md"), "old");
            auto a = send("PUT", c.target, c.body, piece);
            EXPECT_EQ(a.status, c.status) << ctx;
            EXPECT_EQ(a.body, c.answer) << ctx;
            expectJSON(a, ctx);
            EXPECT_EQ(onDisk(), c.disk) << ctx;
            // The name logged is the one taken from the path, even where the store refuses it,
            // such as a/b or the empty name.
            expectHandlerLog(a, "Handling update file request", &c.name, c.event, ctx);
        }
    }
}

TEST_F(HandlersTest, SaveFailuresOfTheStoreAnswer500) {
    // Without the directory a save has nowhere to write, which makes the writing itself fail
    // rather than the checks before it.
    fs::remove_all(dataDir);
    auto created = send("POST", "/api/files", R"({"name":"notes","content":"x"})");
    EXPECT_EQ(created.status, 500);
    EXPECT_EQ(created.body, "{\"error\":\"failed to create file\"}\n");
    expectHandlerLog(created, "Handling create file request", nullptr,
                     Event{"error", "Failed to create file", "failed to write file: "}, "create");
    EXPECT_TRUE(created.logged("Failed to write file")) << "the store's own line comes in addition";

    std::string name = "notes";
    auto updated = send("PUT", "/api/files/notes", R"({"content":"x"})");
    EXPECT_EQ(updated.status, 500);
    EXPECT_EQ(updated.body, "{\"error\":\"failed to update file\"}\n");
    expectHandlerLog(updated, "Handling update file request", &name,
                     Event{"error", "Failed to update file", "failed to write file: "}, "update");
    EXPECT_FALSE(fs::exists(dataDir)) << "the data directory is not recreated";
}

// A directory named like a document is deleted if it is empty; full.md has an entry inside and
// gives the store's failure, with its path in the error text.
TEST_F(HandlersTest, DeleteFile) {
    struct Case {
        std::string target, name;
        int status;
        std::string answer;
        std::optional<Event> event;
    } cases[] = {
        {"/api/files/notes", "notes", 204, "", {}},
        {"/api/files/notes.md", "notes", 204, "", {}},
        {"/api/files/empty", "empty", 204, "", {}},
        {"/api/files/missing", "missing", 404, "{\"error\":\"file not found\"}\n", {}},
        {"/api/files/.md", "", 500, "{\"error\":\"failed to delete file\"}\n",
         Event{"error", "Failed to delete file", "invalid filename"}},
        {"/api/files/a%2Fb", "a/b", 500, "{\"error\":\"failed to delete file\"}\n",
         Event{"error", "Failed to delete file", "invalid filename"}},
        {"/api/files/full", "full", 500, "{\"error\":\"failed to delete file\"}\n",
         Event{"error", "Failed to delete file", "failed to delete file: remove " + dataDir + "/full.md: "}},
    };
    for (auto& c : cases) {
        fs::remove_all(dataDir);
        fs::create_directory(dataDir);
        writeFile(doc("notes.md"), "x");
        fs::create_directory(doc("empty.md"));
        fs::create_directory(doc("full.md"));
        // Makes the removal of full.md fail. onDisk does not descend, so this entry itself is not
        // part of the comparison.
        writeFile(doc("full.md/inside"), "x");
        auto before = onDisk();
        auto a = send("DELETE", c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.body, c.answer) << c.target;
        if (c.status == 204) {
            EXPECT_FALSE(a.headers.has("Content-Type")) << c.target;
            auto after = onDisk();
            // One entry less shows that nothing else went; the next check shows that it was the
            // right one, be it a file or a directory.
            EXPECT_EQ(after.size() + 1, before.size()) << c.target;
            EXPECT_FALSE(after.count(c.name + ".md") || after.count(c.name + ".md/")) << c.target;
        } else {
            expectJSON(a, c.target);
            EXPECT_EQ(onDisk(), before) << c.target;
        }
        // For full the store also logs "Failed to delete file", but with a name, so isHandlerLine
        // leaves it out and one event remains.
        expectHandlerLog(a, "Handling delete file request", &c.name, c.event, c.target);
    }
}

TEST_F(HandlersTest, DeletingTwiceAnswersNotFoundTheSecondTime) {
    writeFile(doc("notes.md"), "x");
    auto first = send("DELETE", "/api/files/notes");
    EXPECT_EQ(first.status, 204);
    EXPECT_TRUE(first.body.empty());
    auto second = send("DELETE", "/api/files/notes");
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.body, "{\"error\":\"file not found\"}\n");
    EXPECT_TRUE(second.logged("File not found for deletion"));
}

// Only the whole text "file not found" means a missing document: here every
// store error carries those words inside its path.
TEST_F(HandlersTest, NotFoundIsTheWholeErrorTextOnly) {
    std::string dir = tmp / "file not found";
    fs::create_directory(dir);
    // A directory that is not empty makes both calls fail with a system error: it cannot be read
    // as a file, nor removed.
    fs::create_directory(dir + "/notes.md");
    writeFile(dir + "/notes.md/inside", "x");
    // The fixture's own store looks at dataDir, so a second store and handler are needed; they
    // share its log.
    storage::Storage other(dir, &log);
    handlers::Handler h(&other, &log);
    auto run = [&](const std::string& method) {
        TestRequest t(method, "/api/files/notes");
        return call([&](http::ResponseWriter& w, http::Request& r) { return h.FileHandler(w, r); },
                    t.request);
    };
    auto got = run("GET");
    // A search for the words inside the text would answer 404 here.
    EXPECT_EQ(got.status(), 500);
    EXPECT_EQ(bodyText(got), "{\"error\":\"failed to get file\"}\n");
    auto deleted = run("DELETE");
    EXPECT_EQ(deleted.status(), 500);
    EXPECT_EQ(bodyText(deleted), "{\"error\":\"failed to delete file\"}\n");
}

// A body whose stream fails (the client went away, a malformed chunk).
class FailingBody : public http::BodyReader {
public:
    // The first piece is the start of a valid body, so the decoder has to ask for more and only
    // then meets the failure.
    boost::asio::awaitable<Result<std::string_view>> read() override {
        if (reads_++ == 0) co_return std::string_view(R"({"name":"notes","content":"par)");
        co_return Fail(Error("connection reset by peer"));
    }

private:
    int reads_ = 0;
};

TEST_F(HandlersTest, ABodyReadErrorIsARejectedBody) {
    writeFile(doc("kept.md"), "old");
    for (auto [method, target] : {std::pair{"POST", "/api/files"}, std::pair{"PUT", "/api/files/kept"}}) {
        // send() would put its own StringBody in place, so the request is built here and pointed
        // at the failing body.
        TestRequest t(method, target);
        FailingBody body;
        t.request.body = &body;
        newLogLines();
        auto w = call(route(t.request.path), t.request);
        auto lines = newLogLines();
        EXPECT_EQ(w.status(), 400) << method;
        EXPECT_EQ(bodyText(w), "{\"error\":\"invalid request body\"}\n") << method;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().msg, "Invalid request body") << method;
        // The cause of the failure must survive in the log, while the client is told only "invalid
        // request body".
        EXPECT_NE(lines.back().fields["error"].find("connection reset by peer"), std::string::npos)
            << lines.back().fields["error"];
    }
    // PUT must leave kept.md as it was, and POST must not save the part of the content that did
    // arrive.
    EXPECT_EQ(onDisk(), (std::map<std::string, std::string>{{"kept.md", "old"}}));
}

// Memory running out while a body is held fails that request alone.
class ExhaustingBody : public http::BodyReader {
public:
    boost::asio::awaitable<Result<std::string_view>> read() override {
        if (reads_++ == 0) co_return std::string_view(R"({"name":"notes","content":"aaaa)");
        // Thrown inside the coroutine, it comes out where read() is awaited, much as a failed
        // allocation for the gathered body would, and has to be turned into an answer.
        throw std::bad_alloc();
    }

private:
    int reads_ = 0;
};

TEST_F(HandlersTest, RunningOutOfMemoryForABodyIsARejectedBody) {
    TestRequest t("POST", "/api/files");
    ExhaustingBody body;
    t.request.body = &body;
    newLogLines();
    auto w = call(route(t.request.path), t.request);
    auto lines = newLogLines();
    EXPECT_EQ(w.status(), 400);
    EXPECT_EQ(bodyText(w), "{\"error\":\"invalid request body\"}\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().msg, "Invalid request body");
    EXPECT_TRUE(onDisk().empty());
}

// Reading stops at the end of the first value: what follows it is never read.
class EndlessAfterValue : public http::BodyReader {
public:
    boost::asio::awaitable<Result<std::string_view>> read() override {
        ++reads;
        // The whole value is in the first piece, so a second call means that the reader went on
        // past its end.
        if (reads == 1) co_return std::string_view(R"({"name":"n","content":"c"})");
        // Ends after a while, so that a reader that goes on fails instead of hanging.
        co_return std::string_view(reads > 100 ? "" : "garbage garbage ");
    }
    int reads = 0;
};

TEST_F(HandlersTest, ReadingStopsAtTheEndOfTheFirstValue) {
    TestRequest t("POST", "/api/files");
    EndlessAfterValue body;
    t.request.body = &body;
    auto w = call(route(t.request.path), t.request);
    EXPECT_EQ(w.status(), 201);
    EXPECT_EQ(body.reads, 1);
}

TEST_F(HandlersTest, LargeBodyRoundTrips) {
    // The body comes to 257 pieces of 64 KiB: 256 for the 16 MiB and one for the added escapes and
    // the JSON around them.
    std::string content(16 << 20, 'a'), escaped;
    escaped.reserve(content.size() + content.size() / 1000);
    // Newlines at 0, 4099, 8198 and so on make 4094 escapes of one extra byte each, well within
    // the size / 1000 = 16777 bytes reserved on top.
    for (size_t i = 0; i < content.size(); i += 4099) content[i] = '\n';
    for (char c : content) {
        if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    auto a = send("POST", "/api/files", "{\"name\":\"big\",\"content\":\"" + escaped + "\"}", 64 << 10);
    ASSERT_EQ(a.status, 201);
    // EXPECT_TRUE on a comparison instead of EXPECT_EQ, so that a failure does not print 16 MiB.
    EXPECT_TRUE(readFile(doc("big.md")) == content);
    EXPECT_TRUE(a.body == "{\"name\":\"big\",\"content\":\"" + escaped + "\"}\n");
}

// Large texts are escaped while the answer is sent; the answer must be the
// one the whole text escaped at once gives, on both sides of that size and
// with every kind of escape falling on the boundaries of its pieces.
TEST_F(HandlersTest, LargeDocumentsAnswerWhatTheWholeTextEscapedGives) {
    // Mixes what is escaped (markup characters, quotes, a backslash, a tab, the control byte 01,
    // U+2028) with characters of two and four bytes that pass unchanged.
    const std::string pattern =
        "# Title <b>&amp;</b> \"q\" \\ tab\t\x01 caf\xc3\xa9 \xf0\x9f\x98\x80 sep\xe2\x80\xa8\n";
    auto text = [&](size_t n, const std::string& extra) {
        std::string s;
        while (s.size() < n) s += pattern + extra;
        // May cut inside a character: cut after f0 9f, the loop below takes both bytes off and two
        // x fill the gap, so the length stays n.
        s.resize(n);
        // No character cut at the end (decoding would make it U+FFFD): ASCII fills up to n.
        while ((static_cast<unsigned char>(s.back()) & 0xC0) == 0x80 ||
               static_cast<unsigned char>(s.back()) >= 0xC0)
            s.pop_back();
        s.resize(n, 'x');
        return s;
    };
    // The expected answer, built by json::Writer in one go. finish() has to supply the closing
    // newline too, since the bodies are compared whole.
    auto answer = [](const std::string& name, const std::string& content) {
        json::Writer w;
        w.beginObject();
        w.key("name");
        w.string(name);
        w.key("content");
        w.string(content);
        w.endObject();
        return w.finish();
    };
    // 65535, 65536 and 65537 bytes lie around the size at which the way of escaping changes; 3 MiB
    // and 7 bytes is far beyond it and not a round number.
    for (size_t size : {size_t{64 << 10} - 1, size_t{64 << 10}, size_t{64 << 10} + 1, size_t{3 << 20} + 7}) {
        SCOPED_TRACE(size);
        const std::string content = text(size, "");
        std::string body;
        // appendString also writes the quotes around the text, which is why the requests below add
        // none.
        json::appendString(body, content);

        auto posted = send("POST", "/api/files", "{\"name\":\"big\",\"content\":" + body + "}", 64 << 10);
        EXPECT_EQ(posted.status, 201);
        EXPECT_TRUE(posted.body == answer("big", content));
        // The tag is that of the document's bytes, not of the JSON sent.
        EXPECT_EQ(posted.headers.get("ETag").value_or(""), storage::etagOf(content));
        EXPECT_TRUE(readFile(doc("big.md")) == content);

        auto put = send("PUT", "/api/files/big", "{\"content\":" + body + "}", 64 << 10);
        EXPECT_EQ(put.status, 200);
        EXPECT_TRUE(put.body == answer("big", content));
        EXPECT_TRUE(readFile(doc("big.md")) == content);

        // Bytes that are not UTF-8 reach an answer only from a file put there by other means.
        const std::string raw = text(size, "\xff\xe2\x82 \xc3");
        // The extra text holds ff, which is never valid, and two sequences cut short. The answer
        // has to show U+FFFD for them, while the tag still covers the raw bytes.
        writeFile(doc("raw.md"), raw);
        auto got = send("GET", "/api/files/raw.md");
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(got.body == answer("raw", raw));
        EXPECT_EQ(got.headers.get("ETag").value_or(""), storage::etagOf(raw));
        expectJSON(got, "GET");
    }
}

// A body that never ends holds only its own request: while it is being read,
// another request on the same event loop is answered.
class EndlessWhitespace : public http::BodyReader {
public:
    boost::asio::awaitable<Result<std::string_view>> read() override {
        // Give the loop to others between pieces, as a socket read would.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        ++reads;
        if (stop) co_return Fail(Error("connection closed"));
        co_return std::string_view(spaces_);
    }
    std::atomic<bool> stop = false;
    std::atomic<long> reads = 0;

private:
    // White space is allowed before a JSON value, so it neither completes the body nor makes it
    // invalid, and the handler has to keep reading.
    std::string spaces_ = std::string(4096, ' ');
};

// If-Match and If-None-Match on each method, over notes.md holding "old".
TEST_F(HandlersTest, ConditionalRequests) {
    using Disk = std::map<std::string, std::string>;
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Tags depend only on the content, so saved is the tag of notes and of fresh alike after "new"
    // is written.
    const std::string cur = storage::etagOf("old"), stale = storage::etagOf("older"),
                      saved = storage::etagOf("new");
    const Disk old = {{"notes.md", "old"}}, replaced = {{"notes.md", "new"}};
    const std::string put = R"({"content":"new"})", post = R"({"name":"notes","content":"new"})",
                      postFresh = R"({"name":"fresh","content":"new"})";
    const std::string oldDoc = "{\"name\":\"notes\",\"content\":\"old\"}\n",
                      savedDoc = "{\"name\":\"notes\",\"content\":\"new\"}\n",
                      freshDoc = "{\"name\":\"fresh\",\"content\":\"new\"}\n",
                      changed = "{\"error\":\"document changed\"}\n",
                      exists = "{\"error\":\"document exists\"}\n",
                      notFound = "{\"error\":\"file not found\"}\n";
    const Disk created = {{"notes.md", "old"}, {"fresh.md", "new"}};
    // If-Match compares strongly, If-None-Match weakly: W/ before the current tag fails the first
    // and still gives 304 for the second. For a missing document If-Match fails a PUT or POST with
    // 412, while GET and DELETE answer 404. A list matches if one element does, elements that are
    // no tags are skipped, and a field given twice counts as one list.
    struct Case {
        std::string method, target;
        Fields fields;
        std::string body;
        int status;
        // A 304 or 412 carries the tag of the document as it stands, so cur is expected there; a
        // document that does not exist has none.
        std::string answer, etag;  // etag: "" when the answer carries none
        Disk disk;
        std::string warning;  // the refusal's log line, if any
    } cases[] = {
        {"GET", "/api/files/notes", {}, "", 200, oldDoc, cur, old, ""},
        {"GET", "/api/files/notes", {{"If-None-Match", cur}}, "", 304, "", cur, old, ""},
        {"GET", "/api/files/notes", {{"If-None-Match", "W/" + cur}}, "", 304, "", cur, old, ""},
        {"GET", "/api/files/notes", {{"If-None-Match", "*"}}, "", 304, "", cur, old, ""},
        {"GET", "/api/files/notes", {{"If-None-Match", stale + ", " + cur}}, "", 304, "", cur, old, ""},
        {"GET", "/api/files/notes", {{"If-None-Match", stale}}, "", 200, oldDoc, cur, old, ""},
        {"GET",
         "/api/files/notes",
         {{"If-None-Match", cur.substr(1, cur.size() - 2)}},
         "",
         200,
         oldDoc,
         cur,
         old,
         ""},
        {"GET", "/api/files/fresh", {{"If-None-Match", "*"}}, "", 404, notFound, "", old, ""},
        {"GET", "/api/files/notes", {{"If-Match", cur}}, "", 200, oldDoc, cur, old, ""},
        {"GET",
         "/api/files/notes",
         {{"If-Match", stale}},
         "",
         412,
         changed,
         cur,
         old,
         "Read refused, document changed"},
        {"GET", "/api/files/fresh", {{"If-Match", "*"}}, "", 404, notFound, "", old, ""},

        {"PUT", "/api/files/notes", {{"If-Match", cur}}, put, 200, savedDoc, saved, replaced, ""},
        {"PUT",
         "/api/files/notes",
         {{"If-Match", stale}},
         put,
         412,
         changed,
         cur,
         old,
         "Save refused, document changed"},
        {"PUT", "/api/files/notes", {{"If-Match", "*"}}, put, 200, savedDoc, saved, replaced, ""},
        {"PUT",
         "/api/files/notes",
         {{"If-Match", stale + "," + cur}},
         put,
         200,
         savedDoc,
         saved,
         replaced,
         ""},
        {"PUT",
         "/api/files/notes",
         {{"If-Match", stale}, {"if-match", cur}},
         put,
         200,
         savedDoc,
         saved,
         replaced,
         ""},
        {"PUT",
         "/api/files/notes",
         {{"If-Match", "W/" + cur}},
         put,
         412,
         changed,
         cur,
         old,
         "Save refused, document changed"},
        {"PUT",
         "/api/files/fresh",
         {{"If-Match", "*"}},
         put,
         412,
         changed,
         "",
         old,
         "Save refused, document changed"},
        {"PUT",
         "/api/files/notes",
         {{"If-None-Match", "*"}},
         put,
         412,
         exists,
         cur,
         old,
         "Save refused, document exists"},
        {"PUT", "/api/files/fresh", {{"If-None-Match", "*"}}, put, 200, freshDoc, saved, created, ""},
        // Malformed values: an unquoted tag, an empty list, "*" inside a list.
        {"PUT",
         "/api/files/notes",
         {{"If-Match", cur.substr(1, cur.size() - 2)}},
         put,
         412,
         changed,
         cur,
         old,
         "Save refused, document changed"},
        {"PUT",
         "/api/files/notes",
         {{"If-Match", ""}},
         put,
         412,
         changed,
         cur,
         old,
         "Save refused, document changed"},
        {"PUT",
         "/api/files/notes",
         {{"If-Match", " , ,"}},
         put,
         412,
         changed,
         cur,
         old,
         "Save refused, document changed"},
        {"PUT",
         "/api/files/notes",
         {{"If-Match", "*, " + stale}},
         put,
         412,
         changed,
         cur,
         old,
         "Save refused, document changed"},
        {"PUT", "/api/files/notes", {{"If-Match", "junk, " + cur}}, put, 200, savedDoc, saved, replaced, ""},
        {"PUT", "/api/files/notes", {{"If-None-Match", "junk"}}, put, 200, savedDoc, saved, replaced, ""},

        {"POST",
         "/api/files",
         {{"If-None-Match", "*"}},
         post,
         412,
         exists,
         cur,
         old,
         "Save refused, document exists"},
        {"POST", "/api/files", {{"If-None-Match", "*"}}, postFresh, 201, freshDoc, saved, created, ""},
        {"POST", "/api/files", {{"If-Match", cur}}, post, 201, savedDoc, saved, replaced, ""},
        {"POST",
         "/api/files",
         {{"If-Match", stale}},
         post,
         412,
         changed,
         cur,
         old,
         "Save refused, document changed"},
        {"POST",
         "/api/files",
         {{"If-Match", "*"}},
         postFresh,
         412,
         changed,
         "",
         old,
         "Save refused, document changed"},

        {"DELETE", "/api/files/notes", {{"If-Match", cur}}, "", 204, "", "", {}, ""},
        {"DELETE",
         "/api/files/notes",
         {{"If-Match", stale}},
         "",
         412,
         changed,
         cur,
         old,
         "Delete refused, document changed"},
        {"DELETE", "/api/files/notes", {{"If-Match", "*"}}, "", 204, "", "", {}, ""},
        {"DELETE", "/api/files/notes", {{"If-Match", stale + ", " + cur}}, "", 204, "", "", {}, ""},
        {"DELETE",
         "/api/files/notes",
         {{"If-Match", "W/" + cur}},
         "",
         412,
         changed,
         cur,
         old,
         "Delete refused, document changed"},
        {"DELETE", "/api/files/fresh", {{"If-Match", cur}}, "", 404, notFound, "", old, ""},
        {"DELETE",
         "/api/files/notes",
         {{"If-None-Match", "*"}},
         "",
         412,
         exists,
         cur,
         old,
         "Delete refused, document exists"},
    };
    for (auto& c : cases) {
        std::string ctx = c.method + " " + c.target + " " + c.body;
        for (auto& [n, v] : c.fields) ctx += " " + n + ": " + v;
        fs::remove_all(dataDir);
        fs::create_directory(dataDir);
        writeFile(doc("notes.md"), "old");
        auto a = send(c.method, c.target, c.body, kWhole, c.fields);
        EXPECT_EQ(a.status, c.status) << ctx;
        EXPECT_EQ(a.body, c.answer) << ctx;
        EXPECT_EQ(std::string(a.headers.get("ETag").value_or("")), c.etag) << ctx;
        // 304 and 204 have no body and so no type.
        EXPECT_EQ(a.headers.has("Content-Type"), !c.answer.empty()) << ctx;
        EXPECT_EQ(onDisk(), c.disk) << ctx;
        // POST has the same target for both documents, so there the body tells which one is meant.
        const bool fresh = c.target.ends_with("fresh") || c.body == postFresh;
        const std::string name = fresh ? "fresh" : "notes";
        std::vector<std::string> warnings;
        for (auto& l : a.log) {
            // A precondition that fails is an expected outcome and is logged as a warning at most.
            EXPECT_NE(l.level, "error") << ctx << ": " << l.msg;
            // Other warnings, such as the store's line for a missing document, are passed over.
            if (l.level == "warning" && l.msg.find("refused") != std::string::npos) {
                warnings.push_back(l.msg);
                EXPECT_EQ(l.fields, (std::map<std::string, std::string>{{"name", name}})) << ctx;
            }
        }
        // Comparing the lists, not just searching, catches a refusal that is logged twice.
        EXPECT_EQ(warnings,
                  c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << ctx;
    }
}

TEST_F(HandlersConcurrencyTest, AnEndlessBodyDoesNotHoldUpOthers) {
    writeFile(doc("notes.md"), "hello");
    // One loop run by one thread carries both requests, so a PUT that held the thread would keep
    // the GET from being answered.
    boost::asio::io_context io;

    TestRequest stuck("PUT", "/api/files/stuck");
    EndlessWhitespace endless;
    stuck.request.body = &endless;
    http::ResponseWriter stuckW;
    bool stuckDone = false;
    auto fileHandler = route("/api/files/x");
    boost::asio::co_spawn(io, fileHandler(stuckW, stuck.request),
                          [&](std::exception_ptr) { stuckDone = true; });

    TestRequest get("GET", "/api/files/notes");
    http::ResponseWriter getW;
    // Starts as true, so that the check below fails unless onGet has run and seen the PUT
    // unfinished.
    bool getDone = false, stuckDoneAtGet = true;
    long readsAtGet = 0;
    // The state of the PUT is noted before stop is set: afterwards it would end and nothing could
    // be said about the overlap.
    auto onGet = [&] {
        getDone = true;
        stuckDoneAtGet = stuckDone;
        readsAtGet = endless.reads;
        endless.stop = true;
    };
    // Asked once the PUT is reading its body; a read answered at once comes
    // back as an empty awaitable.
    std::function<void()> askOnceReading = [&] {
        // Posts itself again until the PUT has read once, each time giving the loop back, so the
        // GET is sure to overlap with it.
        if (endless.reads == 0) return boost::asio::post(io, askOnceReading);
        auto getting = fileHandler(getW, get.request);
        if (!getting.valid()) return onGet();
        boost::asio::co_spawn(io, std::move(getting), [&](std::exception_ptr) { onGet(); });
    };
    boost::asio::post(io, askOnceReading);

    // onGet sets stop, so the PUT fails at its next read, the loop runs out of work and this
    // returns early.
    io.run_for(std::chrono::seconds(20));
    ASSERT_TRUE(getDone);
    EXPECT_EQ(getW.status(), 200);
    EXPECT_EQ(bodyText(getW), "{\"name\":\"notes\",\"content\":\"hello\"}\n");
    EXPECT_FALSE(stuckDoneAtGet);
    EXPECT_GT(readsAtGet, 0);
    ASSERT_TRUE(stuckDone);
    EXPECT_EQ(stuckW.status(), 400);
    EXPECT_FALSE(fs::exists(doc("stuck.md")));
}

}  // namespace
}  // namespace scribrel::testing
