/*
 * Sends requests through the handler made by fileServer over a small directory tree and compares
 * status, headers and body. The fixture's request() wraps the handler in an outer layer that sets
 * headers first, runs it, and collect() flattens the writer into an Answer that can be compared by
 * value. The parameterised suites run each case with the caches allowed and with them refused, and
 * both must give the same result. A second fixture adds .gz files beside plain ones. The last
 * tests stand outside the fixtures: one holds the thread pool busy, and one runs this binary again
 * as another user to meet real permission errors.
 */
#include "http/static/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "http/static/media_types.h"
#include "tests/support/handler_call.h"
#include "tests/support/pool_hold.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::http {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// 2024-01-02 03:04:05 UTC, the modification time of every fixture entry.
constexpr std::time_t kMtime = 1704164645;
// kMtime written as an HTTP date. The two must change together, since the tests set the one on
// disk and expect the other in headers.
constexpr const char* kMtimeText = "Tue, 02 Jan 2024 03:04:05 GMT";

// Sets access and modification time alike. With AT_SYMLINK_NOFOLLOW a link gets the time itself
// and its target is left alone. The assertion returns from this helper only, so the calling test
// goes on after a failure here.
void setMtime(const std::string& path, std::time_t t, long nsec = 0) {
    struct timespec ts[2] = {{t, nsec}, {t, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A response flattened to plain values. filePieces keeps the one thing that joining the pieces
// would lose: how much of the body was handed over as file ranges instead of strings.
struct Answer {
    int status = 0;
    Headers headers;
    std::string body;  // string pieces and file pieces, in order
    size_t filePieces = 0;

    std::string header(const char* name) const {
        auto v = headers.get(name);
        return v ? std::string(*v) : "<none>";
    }
};

// Everything the handler put into the writer, file pieces read back.
Answer collect(const ResponseWriter& w) {
    Answer a;
    a.status = w.status();
    a.headers = w.sentHeaders();
    // The order of the pieces is the order on the wire, so text and file ranges are joined as they
    // come.
    for (auto& piece : w.body()) {
        if (auto* s = std::get_if<std::string>(&piece)) {
            a.body += *s;
        } else {
            auto& f = std::get<FileRange>(piece);
            std::string buf(f.length, '\0');
            // pread takes the offset from the range and leaves the descriptor's own position
            // alone, so several ranges of one file can be read back in any order. A range reaching
            // past the end of the file gives a short read and fails here.
            EXPECT_EQ(::pread(f.file->get(), buf.data(), buf.size(), f.offset),
                      static_cast<ssize_t>(f.length));
            a.body += buf;
            ++a.filePieces;
        }
    }
    return a;
}

// The alphabet repeated up to 100 bytes, so that a slice shows where it came from: offset 10 is
// 'k', and offset 98 is 'u' because 98 % 26 is 20.
const std::string kHundred = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

// Every case runs twice: answered on the calling thread where the caches
// allow it, and with every request on the blocking pool.
class FileServerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        systemMediaTypes();  // the fast path waits for the table to be loaded
        root_ = dir_ / "static";
        // create_directories makes the missing parents too, so this also creates the root and
        // /sub.
        fs::create_directories(root_ + "/sub/deeper");
        fs::create_directories(root_ + "/withindex");
        writeFile(root_ + "/hundred.txt", kHundred);
        writeFile(root_ + "/empty.txt", "");
        writeFile(root_ + "/page.html", "<p>page</p>");
        writeFile(root_ + "/.hidden", "secret-ish");
        // No extension, so the type has to come from the content, and the leading spaces must not
        // hide the doctype.
        writeFile(root_ + "/noext-html", "  <!DOCTYPE html><title>x</title>");
        writeFile(root_ + "/noext-bin", std::string("\x01\x02\x03", 3));
        writeFile(root_ + "/Upper.CSS", "a{}");
        writeFile(root_ + "/sub/f.txt", "in sub");
        writeFile(root_ + "/withindex/index.html", "<h1>index</h1>");
        writeFile(root_ + "/index.html", "<h1>root</h1>");
        // The file that "/f%00.txt" would wrongly reach if the decoded name were cut at its zero
        // byte.
        writeFile(root_ + "/f", "the file f");
        // Beside the root and not in it: the bait for the traversal test and the target of a link
        // that leaves the root.
        writeFile(dir_ / "outside.txt", "outside the root");
        // The times are set after all files are written, because creating an entry changes its
        // directory's modification time. The iterator does not visit the directory it starts from,
        // so the root is stamped separately.
        for (auto& p : fs::recursive_directory_iterator(root_)) setMtime(p.path(), kMtime);
        setMtime(root_, kMtime);
    }

    // Sends one request through a newly made handler and returns the flattened answer. An empty
    // root stands for the fixture's own. The map holds one value for each header name.
    Answer request(const std::string& method, const std::string& target,
                   std::map<std::string, std::string> headers = {}, const std::string& root = "") {
        testing::TestRequest t(method, target);
        for (auto& [k, v] : headers) t.request.headers.set(k, v);
        // The test parameter decides whether the caches may be used: true is the run named
        // "Cached".
        RequestHandler inner = fileServer(root.empty() ? root_ : root, GetParam());
        // Headers an outer layer set before the handler runs.
        RequestHandler outer = [&](ResponseWriter& w, Request& r) -> boost::asio::awaitable<void> {
            // Three headers with different fates: the first must survive on errors too, while
            // Cache-Control and Etag must be gone from an error answer.
            w.header().set("Access-Control-Allow-Origin", "*");
            w.header().set("Cache-Control", "max-age=60");
            w.header().set("Etag", "\"outer\"");
            // An answer given at once comes as an empty awaitable. (Written
            // "if (valid) co_await" as the lambda's last statement, g++ 12
            // under the sanitizers awaited the empty one all the same.)
            boost::asio::awaitable<void> answering = inner(w, r);
            // An awaitable that is not valid means the answer is already in the writer, and there
            // is nothing left to await.
            if (!answering.valid()) co_return;
            co_await std::move(answering);
        };
        return collect(testing::call(outer, t.request));
    }
    Answer get(const std::string& target, std::map<std::string, std::string> headers = {}) {
        return request("GET", target, std::move(headers));
    }

    TempDir dir_;
    // A directory inside dir_, which leaves room for files beside the root.
    std::string root_;
};

// The locations are relative, so they resolve against the requested URL. From "/hundred.txt/" the
// base is the directory "/hundred.txt/", hence "../hundred.txt"; from "/sub" the base is "/",
// hence "sub/". The query is carried over as it was sent, with "%20" still encoded.
TEST_P(FileServerTest, Redirects) {
    struct Case {
        const char* target;
        const char* location;
    } cases[] = {
        {"/index.html", "./"},
        {"/withindex/index.html?a=1&b", "./?a=1&b"},
        {"/nothere/index.html", "./"},  // before the file is looked for
        {"/sub", "sub/"},
        {"/sub/deeper?q=%20x", "deeper/?q=%20x"},
        {"/hundred.txt/", "../hundred.txt"},
        {"/sub/f.txt/?x", "../f.txt?x"},
        {"/sub/%2e%2e/sub", "sub/"},  // decoded "..": cleaned, the redirect names the last element
    };
    for (auto& c : cases) {
        Answer a = get(c.target);
        EXPECT_EQ(a.status, 301) << c.target;
        EXPECT_EQ(a.header("Location"), c.location) << c.target;
        EXPECT_EQ(a.body, "") << c.target;
        // The redirect carries neither a body nor a type for one.
        EXPECT_EQ(a.header("Content-Type"), "<none>") << c.target;
    }
}

TEST_P(FileServerTest, ErrorsArePlainTextWithoutCachingHeaders) {
    // A link that names itself cannot be resolved. The system reports an error other than "not
    // found", so the answer is 500 and not 404. The two long names in the table do the same: 300
    // bytes exceed the usual limit for one name, 5000 the usual limit for a whole path.
    fs::create_symlink(root_ + "/loop", root_ + "/loop");
    struct Case {
        std::string target;
        int status;
        const char* body;
    } cases[] = {
        {"/nope", 404, "404 page not found\n"},
        {"/sub/nope/deeper", 404, "404 page not found\n"},
        {"/hundred.txt/x", 404, "404 page not found\n"},  // a file is no directory
        {"/f%00.txt", 404, "404 page not found\n"},       // must not be cut to "/f"
        {"/f%00", 404, "404 page not found\n"},
        {"/loop", 500, "500 Internal Server Error\n"},
        {"/" + std::string(300, 'n'), 500, "500 Internal Server Error\n"},  // name too long
        {"/" + std::string(5000, 'n'), 500, "500 Internal Server Error\n"},
    };
    for (auto& c : cases) {
        Answer a = get(c.target);
        // Only the first 40 characters go into the message, since one target has 5000.
        EXPECT_EQ(a.status, c.status) << c.target.substr(0, 40);
        EXPECT_EQ(a.body, c.body) << c.target.substr(0, 40);
        EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");  // the outer layer's header stays
        // Headers that describe the file or let an answer be kept must not stay on an error.
        // Cache-Control and Etag were set by the outer layer before the handler ran, so their
        // absence shows that the handler removes them.
        for (const char* gone :
             {"Cache-Control", "Etag", "Last-Modified", "Content-Encoding", "Content-Length"})
            EXPECT_FALSE(a.headers.has(gone)) << gone << " on " << c.target.substr(0, 40);
    }
}

// The targets mix plain, percent-encoded and doubly dotted steps with slashes and backslashes,
// because decoding and cleaning in the wrong order could let one of them through.
TEST_P(FileServerTest, TraversalNeverLeavesTheRoot) {
    // Every spelling names something inside the root (missing there) or is
    // refused; none reaches outside.txt beside the root.
    for (const char* target : {"/%2e%2e/outside.txt", "/..%2foutside.txt", "/sub/%2e%2e/%2e%2e/outside.txt",
                               "/%2e%2e%2f%2e%2e%2foutside.txt", "/..\\outside.txt", "/%5c..%5coutside.txt",
                               "/....//outside.txt", "/./../outside.txt", "/%2E%2E/outside.txt"}) {
        Answer a = get(target);
        EXPECT_EQ(a.status, 404) << target;
        // Looks at the body as well as the status, so that a leak of the file's text is reported
        // even under another status.
        EXPECT_EQ(a.body.find("outside the root"), std::string::npos) << target;
    }
    // A decoded ".." that stays inside the root still finds its file.
    Answer a = get("/sub/%2e%2e/hundred.txt");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kHundred);
}

TEST_P(FileServerTest, SymbolicLinksAreFollowed) {
    // This target is relative and resolves from the link's own directory, the root. The next one
    // is absolute and leaves the root: staying inside is a rule for request paths, not for links
    // on disk.
    fs::create_symlink("sub/f.txt", root_ + "/link.txt");
    fs::create_symlink(dir_ / "outside.txt", root_ + "/out.txt");
    EXPECT_EQ(get("/link.txt").body, "in sub");
    EXPECT_EQ(get("/out.txt").body, "outside the root");  // placed by the operator
}

TEST_P(FileServerTest, MissingRootGives404) {
    // The handler is made for a directory that does not exist. Making it must succeed, and the
    // absence shows only in the answer to a request.
    Answer a = request("GET", "/", {}, dir_ / "no-such-static");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "404 page not found\n");
}

TEST_P(FileServerTest, FileAnswer) {
    Answer a = get("/hundred.txt");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kHundred);
    EXPECT_EQ(a.filePieces, 1u);  // sent from the file, not copied
    EXPECT_EQ(a.header("Content-Length"), "100");
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.header("Last-Modified"), kMtimeText);
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
}

TEST_P(FileServerTest, LastModifiedHasSecondPrecision) {
    // One nanosecond short of the next second. The header must cut the fraction off and not round
    // up. The comparison has to cut it too, or a client that sends back the date it was given
    // would see the file as newer and never get a 304.
    setMtime(root_ + "/hundred.txt", kMtime, 999999999);
    EXPECT_EQ(get("/hundred.txt").header("Last-Modified"), kMtimeText);
    EXPECT_EQ(get("/hundred.txt", {{"If-Modified-Since", kMtimeText}}).status, 304);
}

// The method does not choose the answer, not even a lower-case one that is no standard method. The
// full header lists are compared, so a header added for one method would show. HEAD differs by its
// empty body alone.
TEST_P(FileServerTest, EveryMethodIsAnsweredAsGet) {
    Answer g = get("/page.html");
    for (const char* m : {"POST", "PUT", "DELETE", "PATCH", "options"}) {
        Answer a = request(m, "/page.html");
        EXPECT_EQ(a.status, 200) << m;
        EXPECT_EQ(a.body, g.body) << m;
        EXPECT_EQ(a.headers.all(), g.headers.all()) << m;
    }
    Answer h = request("HEAD", "/page.html");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.headers.all(), g.headers.all());
    EXPECT_EQ(h.body, "");
    // The length of "<p>page</p>", 11 bytes, is announced although HEAD sends none of them.
    EXPECT_EQ(h.header("Content-Length"), "11");
}

TEST_P(FileServerTest, DirectoryWithIndexAnswersTheIndex) {
    Answer a = get("/withindex/");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "<h1>index</h1>");
    EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
    // The root itself follows the same rule as a directory below it.
    EXPECT_EQ(get("/").body, "<h1>root</h1>");
}

TEST_P(FileServerTest, IndexThatIsADirectoryIsNotServed) {
    // A directory takes the name of the index. It must not be opened as a file, so the listing
    // appears, with index.html as an ordinary entry ending in a slash.
    fs::create_directories(root_ + "/odd/index.html");
    Answer a = get("/odd/");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("<a href=\"index.html/\">index.html/</a>"), std::string::npos) << a.body;
}

// The names are chosen for how they must be written. Order goes by byte value: ".dot", then upper
// case, then lower case, then the UTF-8 name whose first byte is 0xC3. The link target is
// percent-encoded and then escaped for HTML, while the shown text is escaped for HTML only:
// "a&b<c>.txt" gives "a&amp;b%3Cc%3E.txt" and "a&amp;b&lt;c&gt;.txt".
TEST_P(FileServerTest, Listing) {
    std::string d = root_ + "/list";
    fs::create_directories(d + "/zdir");
    fs::create_directories(d + "/Adir");
    for (const char* n : {"b.txt", "a&b<c>.txt", "q?x#y", ".dot", "c:d", "sp ace\"'", "\xC3\xBC.md"})
        writeFile(d + "/" + n, "x");
    // A link to a directory is listed without a slash, since the entry itself is a link.
    fs::create_symlink("zdir", d + "/link-to-dir");
    // Creating the entries moved the directory's time, so it is set again before Last-Modified is
    // compared.
    setMtime(d, kMtime);
    Answer a = get("/list/");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.header("Last-Modified"), kMtimeText);
    // "c:d" is linked as "./c:d", because a browser would otherwise take "c" for a URL scheme.
    EXPECT_EQ(a.body,
              "<!doctype html>\n"
              "<meta name=\"viewport\" content=\"width=device-width\">\n"
              "<pre>\n"
              "<a href=\".dot\">.dot</a>\n"
              "<a href=\"Adir/\">Adir/</a>\n"
              "<a href=\"a&amp;b%3Cc%3E.txt\">a&amp;b&lt;c&gt;.txt</a>\n"
              "<a href=\"b.txt\">b.txt</a>\n"
              "<a href=\"./c:d\">c:d</a>\n"
              "<a href=\"link-to-dir\">link-to-dir</a>\n"
              "<a href=\"q%3Fx%23y\">q?x#y</a>\n"
              "<a href=\"sp%20ace%22%27\">sp ace&#34;&#39;</a>\n"
              "<a href=\"zdir/\">zdir/</a>\n"
              "<a href=\"%C3%BC.md\">\xC3\xBC.md</a>\n"
              "</pre>\n");

    Answer nm = get("/list/", {{"If-Modified-Since", kMtimeText}});
    EXPECT_EQ(nm.status, 304);
    EXPECT_EQ(nm.body, "");
    // One second before the directory's time, so the listing counts as changed and is sent in
    // full.
    EXPECT_EQ(get("/list/", {{"If-Modified-Since", "Tue, 02 Jan 2024 03:04:04 GMT"}}).status, 200);
}

TEST_P(FileServerTest, UnreadableDirectoryGives500AndADiagnosticLine) {
    // Another process's map_files opens but refuses to be read without
    // privileges this process does not have.
    fs::create_symlink("/proc/1/map_files", root_ + "/maps");
    DIR* probe = ::opendir((root_ + "/maps").c_str());
    if (!probe) GTEST_SKIP() << "cannot open /proc/1/map_files here";
    // readdir returns null both at the end and on an error, and only errno tells the two apart. It
    // has to be zero before the loop.
    errno = 0;
    while (::readdir(probe)) {
    }
    // Taken before closedir, which may change errno.
    bool readable = errno == 0;
    ::closedir(probe);
    if (readable) GTEST_SKIP() << "this process may read /proc/1/map_files, so no directory read fails";

    // Catch standard error in a file for the length of the call.
    std::string errPath = dir_ / "stderr";
    // A second descriptor for the real standard error, needed to put it back after the call.
    // Redirecting descriptor 2 itself catches the line whichever way it is written.
    int saved = ::dup(2);
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);
    ::dup2(errFd, 2);
    Answer a = get("/maps/");
    ::dup2(saved, 2);
    ::close(saved);
    ::close(errFd);

    EXPECT_EQ(a.status, 500);
    // The read fails before any part of a listing is sent, so the client gets a proper error and
    // not a page that breaks off.
    EXPECT_EQ(a.body, "Error reading directory\n");
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(a.headers.has("Last-Modified"));
    std::string err = testing::readFile(errPath);
    // regex_match must cover the whole text and "." matches no newline, so this also proves that
    // exactly one line was written.
    EXPECT_TRUE(
        std::regex_match(err, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d http: error reading "
                                         "directory: readdirent .*/maps: permission denied\n")))
        << err;
}

TEST_P(FileServerTest, DotNamesAreServed) {
    Answer a = get("/.hidden");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "secret-ish");
}

// Three ways to a type: from the extension, whatever its case (Upper.CSS); from the extension even
// when there is no content (empty.txt); and from the first bytes when the name tells nothing
// (noext-html, noext-bin, f).
TEST_P(FileServerTest, MediaTypes) {
    struct Case {
        const char* target;
        const char* type;
    } cases[] = {
        {"/page.html", "text/html; charset=utf-8"},  {"/Upper.CSS", "text/css; charset=utf-8"},
        {"/noext-html", "text/html; charset=utf-8"}, {"/noext-bin", "application/octet-stream"},
        {"/f", "text/plain; charset=utf-8"},         {"/empty.txt", "text/plain; charset=utf-8"},
        {"/.hidden", "text/plain; charset=utf-8"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(get(c.target).header("Content-Type"), c.type) << c.target;
        // HEAD sends no content but must still look at it, or names without an extension would get
        // another type than with GET.
        EXPECT_EQ(request("HEAD", c.target).header("Content-Type"), c.type) << c.target;
    }
}

TEST_P(FileServerTest, Conditionals) {
    // One second on either side of the file's time, the smallest step an HTTP date can express.
    const char* before = "Tue, 02 Jan 2024 03:04:04 GMT";
    const char* after = "Tue, 02 Jan 2024 03:04:06 GMT";
    // The cases fix the order of the checks. If-Match comes first and, when present,
    // If-Unmodified-Since is not looked at; then If-None-Match, which in turn silences
    // If-Modified-Since. A list counts up to its first unreadable item: "abc, *" never reaches the
    // star and gives 412, while "*abc" has met it already and gives 200. A matching If-None-Match
    // is 304 for GET but 412 for POST.
    struct Case {
        const char* what;
        std::string method;
        std::map<std::string, std::string> headers;
        int status;
    } cases[] = {
        {"no condition", "GET", {}, 200},
        {"IMS equal", "GET", {{"If-Modified-Since", kMtimeText}}, 304},
        {"IMS later", "HEAD", {{"If-Modified-Since", after}}, 304},
        {"IMS earlier", "GET", {{"If-Modified-Since", before}}, 200},
        {"IMS unreadable", "GET", {{"If-Modified-Since", "yesterday"}}, 200},
        {"IMS obsolete form", "GET", {{"If-Modified-Since", "Tuesday, 02-Jan-24 03:04:05 GMT"}}, 304},
        {"IMS ignored for POST", "POST", {{"If-Modified-Since", kMtimeText}}, 200},
        {"IUS equal", "GET", {{"If-Unmodified-Since", kMtimeText}}, 200},
        {"IUS earlier", "GET", {{"If-Unmodified-Since", before}}, 412},
        {"IUS earlier on PUT", "PUT", {{"If-Unmodified-Since", before}}, 412},
        {"IUS unreadable", "GET", {{"If-Unmodified-Since", "soon"}}, 200},
        {"If-Match star", "GET", {{"If-Match", "*"}}, 200},
        {"If-Match tag", "GET", {{"If-Match", "\"abc\""}}, 412},
        {"If-Match malformed", "GET", {{"If-Match", "abc"}}, 412},
        {"If-Match star in a list", "GET", {{"If-Match", "\"abc\", *"}}, 200},
        {"If-Match star after junk", "GET", {{"If-Match", "abc, *"}}, 412},
        {"If-Match star run on", "GET", {{"If-Match", "*abc"}}, 200},
        {"If-Match star beats IUS", "GET", {{"If-Match", "*"}, {"If-Unmodified-Since", before}}, 200},
        {"INM star", "GET", {{"If-None-Match", "*"}}, 304},
        {"INM star on POST", "POST", {{"If-None-Match", "*"}}, 412},
        {"INM tag", "GET", {{"If-None-Match", "\"abc\""}}, 200},
        {"INM star in a list", "GET", {{"If-None-Match", "W/\"abc\" ,*"}}, 304},
        {"INM star after an unended tag", "GET", {{"If-None-Match", "\"abc\" x, *"}}, 200},
        {"INM overrides IMS", "GET", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kMtimeText}}, 200},
        {"IUS fails before INM", "GET", {{"If-Unmodified-Since", before}, {"If-None-Match", "*"}}, 412},
    };
    for (auto& c : cases) {
        Answer a = request(c.method, "/hundred.txt", c.headers);
        EXPECT_EQ(a.status, c.status) << c.what;
        // Neither status carries the file, so the headers that describe a body are gone.
        // Last-Modified stays, so the client can learn the current time of the file.
        if (a.status == 304 || a.status == 412) {
            EXPECT_EQ(a.body, "") << c.what;
            EXPECT_FALSE(a.headers.has("Content-Type")) << c.what;
            EXPECT_FALSE(a.headers.has("Content-Length")) << c.what;
            EXPECT_EQ(a.header("Last-Modified"), kMtimeText) << c.what;
        } else {
            EXPECT_EQ(a.body, c.method == "HEAD" ? "" : kHundred) << c.what;
        }
    }
}

// NAME.gz beside NAME answers in its place when the request allows gzip and
// asks for no range; every other request gets exactly today's answer.
class GzipFileServerTest : public FileServerTest {
protected:
    void SetUp() override {
        // The base fixture comes first: it sets root_ and creates the directories written to here.
        FileServerTest::SetUp();
        writeFile(root_ + "/app.js", kPlain);
        writeFile(root_ + "/app.js.gz", kCoded);
        writeFile(root_ + "/withindex/index.html.gz", kCoded);
        writeFile(root_ + "/noext-html.gz", kCoded);
        setMtime(root_ + "/app.js", kMtime);
        // The coded files are a minute and 5 ns newer than the plain ones, so that a time or tag
        // in an answer shows which of the two files it was taken from.
        setMtime(root_ + "/app.js.gz", kMtime + 60, 5);
        setMtime(root_ + "/withindex/index.html.gz", kMtime + 60, 5);
        setMtime(root_ + "/noext-html.gz", kMtime + 60, 5);
    }
    // The answer the same request gets when there is no .gz file.
    Answer withoutGzipped(const std::string& method, const std::string& target,
                          const std::map<std::string, std::string>& headers) {
        // For a directory the file beside the index is the one to take away, so that target is
        // mapped to the index's name.
        const std::string gz = root_ + (target == "/withindex/" ? "/withindex/index.html" : target) + ".gz";
        std::string saved = testing::readFile(gz);
        fs::remove(gz);
        Answer a = request(method, target, headers);
        writeFile(gz, saved);
        // The time is part of the entity tag, so writing the file back is not enough: without
        // this, later cases would see another tag.
        setMtime(gz, kMtime + 60, 5);
        return a;
    }
    static constexpr const char* kPlain = "console.log('plain, not coded');\n";
    // Starts like gzip data but is no complete stream. The handler is expected to pass the bytes
    // on as they are, without decoding them.
    static constexpr const char* kCoded = "\x1f\x8b coded bytes";
    // size 0x0e, 2024-01-02 03:05:05 UTC (0x65937d61), 5 ns.
    static constexpr const char* kTag = "\"e-65937d61.5-gzip\"";
    // A minute after kMtimeText, in whole seconds: the 5 ns appear in the tag but not in the date.
    static constexpr const char* kCodedMtimeText = "Tue, 02 Jan 2024 03:05:05 GMT";
};

TEST_P(GzipFileServerTest, AllowedGzipGetsTheCodedFile) {
    struct Case {
        std::string method, target, acceptEncoding, type;
    } cases[] = {
        {"GET", "/app.js", "gzip", "text/javascript; charset=utf-8"},
        {"GET", "/app.js", "br, GZIP;q=0.5", "text/javascript; charset=utf-8"},
        {"GET", "/app.js", "*", "text/javascript; charset=utf-8"},
        {"HEAD", "/app.js", "x-gzip", "text/javascript; charset=utf-8"},
        {"GET", "/withindex/", "gzip, deflate", "text/html; charset=utf-8"},
        // The media type is the file's own, sniffed from its own bytes.
        {"GET", "/noext-html", "gzip", "text/html; charset=utf-8"},
    };
    for (auto& c : cases) {
        std::string ctx = c.method + " " + c.target + " " + c.acceptEncoding;
        Answer a = request(c.method, c.target, {{"Accept-Encoding", c.acceptEncoding}});
        EXPECT_EQ(a.status, 200) << ctx;
        EXPECT_EQ(a.body, c.method == "HEAD" ? "" : kCoded) << ctx;
        EXPECT_EQ(a.header("Content-Encoding"), "gzip") << ctx;
        EXPECT_EQ(a.header("Vary"), "Accept-Encoding") << ctx;
        // The tag of the coded file has taken the place of the one the outer layer set.
        EXPECT_EQ(a.header("ETag"), kTag) << ctx;
        EXPECT_EQ(a.header("Content-Type"), c.type) << ctx;
        // The length is that of the coded bytes, for HEAD too, although its body is empty.
        EXPECT_EQ(a.header("Content-Length"), std::to_string(std::string_view(kCoded).size())) << ctx;
        EXPECT_EQ(a.header("Last-Modified"), kCodedMtimeText) << ctx;
        EXPECT_EQ(a.header("Accept-Ranges"), "<none>") << ctx << ": the coded file is sent whole only";
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << ctx;
    }
}

// No expected values are written down. Each request is sent once with the .gz file present and
// once with it taken away, and the two answers must agree in status, headers and body. A Range
// keeps the plain file even when gzip is allowed, since the offsets count its bytes. The last case
// sends the coded file's tag without allowing gzip, and it must not match the plain file.
TEST_P(GzipFileServerTest, OtherRequestsGetTodaysAnswerByteForByte) {
    struct Case {
        std::string method, target;
        std::map<std::string, std::string> headers;
    } cases[] = {
        {"GET", "/app.js", {}},
        {"GET", "/app.js", {{"Accept-Encoding", "gzip;q=0"}}},
        {"GET", "/app.js", {{"Accept-Encoding", "*, gzip;q=0"}}},
        {"GET", "/app.js", {{"Accept-Encoding", "*;q=0"}}},
        {"GET", "/app.js", {{"Accept-Encoding", "deflate, br"}}},
        {"GET", "/app.js", {{"Accept-Encoding", "identity"}}},
        {"GET", "/app.js", {{"Accept-Encoding", ""}}},
        {"GET", "/app.js", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-6"}}},
        {"GET", "/app.js", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=900-"}}},
        {"HEAD", "/app.js", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=1-2"}}},
        {"GET", "/withindex/", {{"Accept-Encoding", "deflate"}}},
        {"GET", "/app.js", {{"If-None-Match", kTag}}},
    };
    for (auto& c : cases) {
        std::string ctx = c.method + " " + c.target;
        for (auto& [k, v] : c.headers) ctx += " " + k + ": " + v;
        Answer a = request(c.method, c.target, c.headers);
        Answer before = withoutGzipped(c.method, c.target, c.headers);
        EXPECT_EQ(a.status, before.status) << ctx;
        EXPECT_EQ(a.headers.all(), before.headers.all()) << ctx;
        EXPECT_EQ(a.body, before.body) << ctx;
        // Comparing the two answers would not notice a header that both of them carry, so these
        // two are also checked by themselves.
        EXPECT_FALSE(a.headers.has("Vary")) << ctx;
        EXPECT_FALSE(a.headers.has("Content-Encoding")) << ctx;
    }
}

TEST_P(GzipFileServerTest, TheCodedFileIsNotServedWhenItIsNoRegularFile) {
    // The file has to go first, since a directory cannot be created under a name that is taken.
    fs::remove(root_ + "/app.js.gz");
    fs::create_directory(root_ + "/app.js.gz");
    Answer a = get("/app.js", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kPlain);
    EXPECT_FALSE(a.headers.has("Content-Encoding"));
}

// Once the coded file is chosen, its own tag and time decide. If-None-Match compares weakly, so
// the W/ form matches and gives 304; If-Match compares strongly, so the same W/ form gives 412.
// The plain file's time is a minute too old to count as current.
TEST_P(GzipFileServerTest, ConditionsUseTheCodedFilesTagAndTime) {
    const std::string weak = std::string("W/") + kTag;
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;
        int status;
    } cases[] = {
        {"INM its tag", {{"If-None-Match", kTag}}, 304},
        {"INM its tag, weak", {{"If-None-Match", weak}}, 304},
        {"INM its tag in a list", {{"If-None-Match", "\"x\", " + std::string(kTag)}}, 304},
        {"INM another tag", {{"If-None-Match", "\"x\""}}, 200},
        {"INM another tag beats IMS",
         {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kCodedMtimeText}},
         200},
        {"IMS the coded file's time", {{"If-Modified-Since", kCodedMtimeText}}, 304},
        {"IMS the plain file's time", {{"If-Modified-Since", kMtimeText}}, 200},
        {"If-Match its tag", {{"If-Match", kTag}}, 200},
        {"If-Match its tag, weak", {{"If-Match", weak}}, 412},
        {"If-Match another tag", {{"If-Match", "\"x\""}}, 412},
        {"If-Match star", {{"If-Match", "*"}}, 200},
    };
    for (auto& c : cases) {
        auto headers = c.headers;
        // Added to a copy of each case, so that the table lists only the conditions.
        headers["Accept-Encoding"] = "gzip";
        Answer a = get("/app.js", headers);
        EXPECT_EQ(a.status, c.status) << c.what;
        // The tag and Vary are expected on 304 and 412 as well, so that a cache can tell which
        // form of the file the answer is about.
        EXPECT_EQ(a.header("ETag"), kTag) << c.what;
        EXPECT_EQ(a.header("Vary"), "Accept-Encoding") << c.what;
        if (c.status == 200) {
            EXPECT_EQ(a.body, kCoded) << c.what;
        } else {
            EXPECT_EQ(a.body, "") << c.what;
            EXPECT_FALSE(a.headers.has("Content-Encoding")) << c.what;
            EXPECT_FALSE(a.headers.has("Content-Length")) << c.what;
        }
    }
}

// Runs only the tests written for GzipFileServerTest. Deriving from FileServerTest shares its
// helpers and tree but does not repeat its tests.
INSTANTIATE_TEST_SUITE_P(Paths, GzipFileServerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Cached" : "Pool"; });

TEST_P(FileServerTest, FileWithEpochTimeHasNoLastModified) {
    // Time zero counts as "not known". The file gets no Last-Modified, and the condition is passed
    // over: taken literally, 1970 lies before the date sent and would give 304.
    setMtime(root_ + "/hundred.txt", 0);
    Answer a = get("/hundred.txt", {{"If-Modified-Since", kMtimeText}});
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.headers.has("Last-Modified"));
}

// Ends past the file are cut back: "95-200" becomes 95-99 and "-500" the whole file, still as 206.
// A start at 100 or a suffix of zero selects nothing and gives 416. An unknown unit is ignored.
// "0-60,50-99" asks for 61 + 50 = 111 bytes of a file of 100, so the file is sent whole. If-Range
// needs exactly the file's time, and when it fails the Range is dropped before it is judged, so
// even "100-" gives 200.
TEST_P(FileServerTest, Ranges) {
    struct Case {
        std::map<std::string, std::string> headers;
        int status;
        const char* contentRange;
        std::string body;
    } cases[] = {
        {{{"Range", "bytes=0-9"}}, 206, "bytes 0-9/100", kHundred.substr(0, 10)},
        {{{"Range", "bytes=90-"}}, 206, "bytes 90-99/100", kHundred.substr(90)},
        {{{"Range", "bytes=-5"}}, 206, "bytes 95-99/100", kHundred.substr(95)},
        {{{"Range", "bytes=-500"}}, 206, "bytes 0-99/100", kHundred},
        {{{"Range", "bytes=95-200"}}, 206, "bytes 95-99/100", kHundred.substr(95)},
        {{{"Range", "bytes=100-"}}, 416, "bytes */100", "invalid range: failed to overlap\n"},
        {{{"Range", "bytes=-0"}}, 416, "bytes */100", "invalid range: failed to overlap\n"},
        {{{"Range", "bytes=5-1"}}, 416, "bytes */100", "invalid range\n"},
        {{{"Range", "items=0-1"}}, 200, "<none>", kHundred},
        {{{"Range", "bytes=0-60,50-99"}}, 200, "<none>", kHundred},  // more bytes than the file
        {{{"Range", "bytes=0-9"}, {"If-Range", kMtimeText}}, 206, "bytes 0-9/100", kHundred.substr(0, 10)},
        {{{"Range", "bytes=0-9"}, {"If-Range", "Tue, 02 Jan 2024 03:04:06 GMT"}}, 200, "<none>", kHundred},
        {{{"Range", "bytes=0-9"}, {"If-Range", "\"tag\""}}, 200, "<none>", kHundred},
        {{{"Range", "bytes=100-"}, {"If-Range", "\"tag\""}}, 200, "<none>", kHundred},
        {{{"If-Range", kMtimeText}}, 200, "<none>", kHundred},
    };
    for (auto& c : cases) {
        // The map is sorted by name, so a case with If-Range is labelled by that value and not by
        // its Range.
        std::string what = c.headers.begin()->second;
        Answer a = get("/hundred.txt", c.headers);
        EXPECT_EQ(a.status, c.status) << what;
        EXPECT_EQ(a.header("Content-Range"), c.contentRange) << what;
        EXPECT_EQ(a.body, c.body) << what;
        if (a.status != 416) {
            EXPECT_EQ(a.header("Content-Length"), std::to_string(c.body.size())) << what;
        } else {
            // The body of a 416 is an error message, so its type is plain text whatever the file's
            // own type is.
            EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << what;
        }
    }
}

// No range can overlap a file without bytes. Instead of a 416 the client gets the empty file with
// status 200.
TEST_P(FileServerTest, RangeOfEmptyFileGivesTheEmptyFile) {
    Answer a = get("/empty.txt", {{"Range", "bytes=0-10"}});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Length"), "0");
    EXPECT_EQ(a.body, "");
}

// The boundary is new for each answer, so it is read from Content-Type and used to build the body
// expected. "-2" means the last two bytes, 98 and 99, which are "uv" in the sample text. The space
// after the first comma is allowed.
TEST_P(FileServerTest, SeveralRangesAsMultipart) {
    Answer a = get("/hundred.txt", {{"Range", "bytes=0-1, 10-12,-2"}});
    ASSERT_EQ(a.status, 206);
    std::smatch m;
    std::string type = a.header("Content-Type");
    ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})")))
        << type;
    std::string b = m[1];
    EXPECT_EQ(a.body,
              "--" + b +
                  "\r\nContent-Range: bytes 0-1/100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nab"
                  "\r\n--" +
                  b +
                  "\r\nContent-Range: bytes 10-12/100\r\nContent-Type: text/plain; "
                  "charset=utf-8\r\n\r\nklm"
                  "\r\n--" +
                  b +
                  "\r\nContent-Range: bytes 98-99/100\r\nContent-Type: text/plain; "
                  "charset=utf-8\r\n\r\nuv"
                  "\r\n--" +
                  b + "--\r\n");
    EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));
    // Each part states its own range, so the answer as a whole must not state one.
    EXPECT_FALSE(a.headers.has("Content-Range"));
    // One file range for each part; the part headers between them are strings.
    EXPECT_EQ(a.filePieces, 3u);
    // The type contains nothing variable but the boundary, so a different value means that a
    // different boundary was made.
    EXPECT_NE(get("/hundred.txt", {{"Range", "bytes=0-1,5-6"}}).header("Content-Type"), type);

    Answer h = request("HEAD", "/hundred.txt", {{"Range", "bytes=0-1, 10-12,-2"}});
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.body, "");
    // The two answers have different boundaries, but the length agrees because a boundary always
    // has 60 characters.
    EXPECT_EQ(h.header("Content-Length"), a.header("Content-Length"));
}

TEST_P(FileServerTest, FifoIsAnsweredWithoutWaitingForAWriter) {
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a handler that waited would hang the test. Its size is reported as 0, hence the
    // length.
    ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0644), 0);
    Answer a = get("/pipe");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Length"), "0");
}

INSTANTIATE_TEST_SUITE_P(Paths, FileServerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             // The suffix appears in the test's name and tells which of the two
                             // ways failed.
                             return p.param ? "Cached" : "PoolOnly";
                         });

// What the caches can answer needs no thread but the caller's: while every
// pool thread is busy, those requests are answered and the rest wait.
TEST(CachedFileServerTest, AnswersWithoutThePoolWhatTheCachesHold) {
    // Without the table loaded the fast path is not taken, and the cases marked as needing no pool
    // would wait for it.
    systemMediaTypes();
    TempDir dir;
    const std::string root = dir / "static";
    fs::create_directories(root + "/sub");
    fs::create_directories(root + "/bare");
    writeFile(root + "/index.html", "<h1>root</h1>");
    writeFile(root + "/sub/index.html", "<h1>sub</h1>");
    writeFile(root + "/f.txt", "f");
    // One handler serves both rounds.
    RequestHandler h = fileServer(root);
    struct Case {
        const char* target;
        int status;
        const char* location;  // for a redirect
        // True where the answer takes work that has to run on a pool thread: listing a directory,
        // finding that a name is missing, or a file asked for with a slash.
        bool needsPool;
    } cases[] = {
        {"/", 200, "", false},        {"/sub/", 200, "", false},
        {"/f.txt", 200, "", false},   {"/index.html", 301, "./", false},
        {"/sub", 301, "sub/", false}, {"/f.txt/", 301, "../f.txt", true},  // a file with a slash
        {"/bare/", 200, "", true},                                         // a listing
        {"/missing", 404, "", true},
    };
    // A first round through the pool fills the kernel's caches.
    for (auto& c : cases) {
        testing::TestRequest t("GET", c.target);
        (void)testing::call(h, t.request);
    }
    for (auto& c : cases) {
        // Keeps the pool busy for this one case. Without a call to release(), the answer has to
        // come while the pool is still held.
        testing::PoolHold hold;
        testing::TestRequest t("GET", c.target);
        auto answer = testing::callAsync(h, t.request);
        if (c.needsPool) {
            // Not being ready after 200 ms is taken as waiting for the pool. Only then is the pool
            // released, and the answer must follow.
            EXPECT_FALSE(testing::readySoon(answer, std::chrono::milliseconds(200))) << c.target;
            hold.release();
        }
        // A generous limit, reached only when something hangs, so that a slow machine does not
        // fail the test.
        ASSERT_TRUE(testing::readySoon(answer, std::chrono::seconds(10))) << c.target;
        ResponseWriter w = answer.get();
        EXPECT_EQ(w.status(), c.status) << c.target;
        auto location = w.sentHeaders().get("Location");
        EXPECT_EQ(location ? std::string(*location) : "", c.location) << c.target;
    }
}

// Runs in a child process as the user nobody (see the next test); prints
// "target status" lines for the parent to check.
TEST(StaticPermissionProbe, DISABLED_AsNobody) {
    // The parent passes its directory in the environment. The DISABLED_ prefix keeps this out of
    // ordinary runs, where the variable is not set.
    const char* root = std::getenv("SCRIBREL_STATIC_PROBE_ROOT");
    ASSERT_NE(root, nullptr);
    systemMediaTypes();  // so that what the caches hold is answered without the pool
    for (const char* target : {"/private.txt", "/closed/x.txt", "/closed/", "/open.txt", "/unlisted/"}) {
        testing::TestRequest t("GET", target);
        auto w = testing::call(fileServer(root), t.request);
        // "403 Forbidden" has 13 characters, so the cut leaves just the line the parent looks for,
        // without its newline. A served file is a file piece and adds no text.
        std::cout << target << " " << w.status() << " " << testing::bodyText(w).substr(0, 13) << "\n";
    }
}

// Permission bits do not stop root, so the check cannot be made in this process. The test prepares
// the tree as root, starts its own binary as an unprivileged user with only the probe selected,
// and reads the printed lines.
TEST(StaticPermissionTest, UnreadableEntriesGive403) {
    TempDir dir;
    std::string root = dir / "static";
    fs::create_directories(root + "/closed");
    fs::create_directories(root + "/unlisted");
    writeFile(root + "/unlisted/index.html", "i");  // readable, in a directory that is not
    writeFile(root + "/private.txt", "p");
    writeFile(root + "/open.txt", "o");
    writeFile(root + "/closed/x.txt", "x");
    // The other user must be able to pass through both directories. Otherwise all targets would
    // fail for that reason and not because of their own modes.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(root, fs::perms(0755));
    fs::permissions(root + "/private.txt", fs::perms(0600));
    fs::permissions(root + "/open.txt", fs::perms(0644));
    fs::permissions(root + "/closed", fs::perms(0700));
    // Others get only the execute bit, so index.html could be opened by name. The directory itself
    // cannot be read, and the expected answer is 403.
    fs::permissions(root + "/unlisted", fs::perms(0311));  // may be entered, not read

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the probe as another user";
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // readlink does not end the text with a zero byte. One byte of the buffer was held back for
    // it.
    self[n] = '\0';
    ::setenv("SCRIBREL_STATIC_PROBE_ROOT", root.c_str(), 1);
    // The supplementary groups are cleared along with the user and group, or root's groups could
    // still open some of the entries. The disabled probe runs only because the last flag allows
    // it.
    auto done = testing::run(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", self,
         "--gtest_filter=StaticPermissionProbe.DISABLED_AsNobody", "--gtest_also_run_disabled_tests"},
        "/");
    ::unsetenv("SCRIBREL_STATIC_PROBE_ROOT");
    // The build directory may be closed to that user. The binary then never starts, which says
    // nothing about the server, so the test is skipped.
    if (done.exitStatus != 0 && done.err.find("failed to execute") != std::string::npos)
        GTEST_SKIP() << "the user nobody cannot run this test binary from here: " << done.err;
    ASSERT_EQ(done.exitStatus, 0) << done.out << done.err;
    // The first 403 is the status and the second begins the body text.
    EXPECT_NE(done.out.find("/private.txt 403 403 Forbidden"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("/closed/x.txt 403 403 Forbidden"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("/closed/ 403 403 Forbidden"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("/open.txt 200 \n"), std::string::npos) << done.out;  // a file body, no text
    EXPECT_NE(done.out.find("/unlisted/ 403 403 Forbidden"), std::string::npos) << done.out;
}

}  // namespace
}  // namespace scribrel::http
