// A large document's answer, made a piece at a time from its text or from
// its open file: the bytes whole escaping gives, the length it announced, and
// one version of the document even when it is replaced while it is sent.
#include "handlers/file_body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "storage/etag.h"
#include "tests/support/temp_dir.h"

namespace scribrel::handlers {
namespace {

using scribrel::testing::readFile;
using scribrel::testing::TempDir;
using scribrel::testing::writeFile;

std::string answerOf(const std::string& name, const std::string& content) {
    json::Writer w;
    w.beginObject();
    w.key("name");
    w.string(name);
    w.key("content");
    w.string(content);
    w.endObject();
    return w.finish();
}

// Markdown with escapes, and at every 4 KiB boundary (so at the boundary of
// any piece whose size is a multiple of that) a character, an escape or an
// invalid sequence that begins one to three bytes before it and crosses it.
std::string crossingText(std::size_t size) {
    const std::string line = "- a line of *text* & a <tag> \"quoted\" \\ \t caf\xc3\xa9\n";
    const std::vector<std::string> crossing = {
        "\xf0\x9f\x98\x80", "\xe2\x80\xa8", "\xc3\xa9", "\xe2\x82", "\xff", "<", "\r\n", "\xe2\x80\xa9"};
    std::string s;
    while (s.size() < size) s += line;
    s.resize(size);
    for (std::size_t k = 1; k * 4096 + 4 < size; ++k) {
        const std::string& c = crossing[k % crossing.size()];
        s.replace(k * 4096 - 1 - k % 3, c.size(), c);
    }
    return s;
}

storage::OpenDocument openFile(const std::string& path) {
    fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << path;
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    return storage::OpenDocument{std::move(fd), static_cast<std::uint64_t>(size), path};
}

// Every piece the body makes; between the first and the second, between(),
// as a client that reads slowly leaves the file open meanwhile.
std::string drain(FileBody& body, const std::function<void()>& between) {
    std::string out;
    int pieces = 0;
    while (body.next(out)) {
        if (++pieces == 1) between();
        if (pieces > 100000) {
            ADD_FAILURE() << "no end";
            break;
        }
    }
    EXPECT_FALSE(body.next(out)) << "nothing after the end";
    return out;
}

std::string drain(FileBody& body) {
    return drain(body, [] {});
}

class FileBodyTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string path = tmp / "doc.md";
};

TEST_F(FileBodyTest, AnswersWhatWholeEscapingGivesFromTextAndFromFile) {
    for (std::size_t size :
         {std::size_t{64 << 10}, std::size_t{(1 << 20) + 777}, std::size_t{(3 << 20) + 5}}) {
        SCOPED_TRACE(size);
        const std::string content = crossingText(size);
        const std::string want = answerOf("doc", content);

        FileBody fromText("doc", content);
        EXPECT_EQ(fromText.size(), want.size());
        EXPECT_TRUE(drain(fromText) == want);

        writeFile(path, content);
        Result<FileBody::Opened> opened = FileBody::open("doc", openFile(path));
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->etag, storage::etagOf(content));
        EXPECT_EQ(opened->body->size(), want.size());
        EXPECT_TRUE(drain(*opened->body) == want);
    }
}

// A save renames a new file over the document: the answer already begun is
// the old version to its end, whatever the new one holds.
TEST_F(FileBodyTest, ADocumentReplacedWhileSentIsAnsweredInTheVersionFound) {
    const std::string old = crossingText(2 << 20);
    writeFile(path, old);
    Result<FileBody::Opened> opened = FileBody::open("doc", openFile(path));
    ASSERT_TRUE(opened) << opened.error().text();
    const std::string got = drain(*opened->body, [&] {
        writeFile(tmp / "new.md", std::string(3 << 20, 'n'));
        ASSERT_EQ(::rename((tmp / "new.md").c_str(), path.c_str()), 0);
    });
    EXPECT_TRUE(got == answerOf("doc", old));
    EXPECT_EQ(got.size(), opened->body->size());
    EXPECT_EQ(readFile(path).size(), std::size_t{3 << 20});
}

// Only a program writing into the file itself changes the bytes under an
// open descriptor: then the answer ends before its announced length (the
// client sees it fail), never a whole answer of mixed versions.
TEST_F(FileBodyTest, AFileChangedInPlaceWhileSentEndsTheAnswerShort) {
    const std::string old = crossingText(2 << 20);
    const std::string want = answerOf("doc", old);
    struct Case {
        const char* what;
        std::function<void(int fd)> change;
    } cases[] = {
        {"other letters near the end, the escaped length the same",
         [&](int fd) { ASSERT_EQ(::pwrite(fd, "LINE", 4, static_cast<off_t>(old.rfind("line"))), 4); }},
        {"same length, an escape more",
         [&](int fd) { ASSERT_EQ(::pwrite(fd, "<", 1, static_cast<off_t>(old.size() / 2)), 1); }},
        {"cut short", [&](int fd) { ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(old.size() / 2)), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, old);
        Result<FileBody::Opened> opened = FileBody::open("doc", openFile(path));
        ASSERT_TRUE(opened) << opened.error().text();
        const std::string got = drain(*opened->body, [&] {
            fs::Fd w(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            c.change(w.get());
        });
        EXPECT_LT(got.size(), opened->body->size());
        EXPECT_TRUE(want.starts_with(got.substr(0, 64 << 10)));
    }
}

}  // namespace
}  // namespace scribrel::handlers
