/*
 * Checks what a ResponseWriter holds after a handler has written to it, and what frame makes of
 * that. Writes build a list of body pieces, either strings or file ranges; the first status fixes
 * the headers to be sent; framing then turns all of it into the bytes of the head.
 */
#include "http/response.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "http/framing.h"

namespace scribrel::http {
namespace {

// std::get throws if the piece is a file range, so a wrong kind fails the test.
std::string text(const ResponseWriter& w, std::size_t piece) {
    return std::get<std::string>(w.body()[piece]);
}

TEST(ResponseWriterTest, StringsJoinAndFilesStandApartWhateverWayTheyAreWritten) {
    ResponseWriter w;
    std::string owned = "b";
    w.write("a");
    w.writeString(std::move(owned));
    w.writeFile(FileRange{std::make_shared<fs::Fd>(::open("/dev/null", O_RDONLY)), 0, 10});
    w.writeString(std::string("c"));
    w.write("d");
    // An empty string adds no piece. The size is 2 + 10 + 2 = 14, the file counted by its range,
    // not by what /dev/null holds.
    w.writeString(std::string());
    ASSERT_EQ(w.body().size(), 3u);
    EXPECT_EQ(text(w, 0), "ab");
    EXPECT_TRUE(std::holds_alternative<FileRange>(w.body()[1]));
    EXPECT_EQ(text(w, 2), "cd");
    EXPECT_EQ(w.bodySize(), 14u);
    EXPECT_EQ(w.status(), 200);
}

TEST(ResponseWriterTest, TheFirstStatusCountsAndLaterHeadersDoNotReachTheClient) {
    ResponseWriter w;
    w.header().set("Content-Type", "application/json");
    w.writeHeader(201);
    w.writeHeader(500);
    w.header().set("X-Late", "1");
    w.writeString(std::string("{}"));
    EXPECT_EQ(w.status(), 201);
    EXPECT_TRUE(w.sentHeaders().has("Content-Type"));
    EXPECT_FALSE(w.sentHeaders().has("X-Late"));
}

// The head keeps the fields' order, also where a replaced value's line now
// sits at the end of the fields' buffer, and leaves out the ones the engine
// writes itself wherever they stand.
TEST(FramingTest, FieldsGoOutInTheirOrderWithoutTheEnginesOwn) {
    ResponseWriter w;
    w.header().set("A", "1");
    w.header().set("Content-Length", "2");
    w.header().set("B", "b");
    w.header().set("Connection", "keep-alive");
    w.header().set("C", "c");
    w.header().set("A", "first");
    w.header().set("D", "d");
    w.write("ok");
    // The date changes with the clock, so it is replaced below before the exact comparison.
    Framing f = frame(w, FramingInput{});
    std::string head = std::regex_replace(f.head, std::regex("Date: [^\r]*"), "Date: D");
    EXPECT_EQ(
        head,
        "HTTP/1.1 200 OK\r\nA: first\r\nB: b\r\nC: c\r\nD: d\r\nDate: D\r\nContent-Length: 2\r\n\r\nok");
}

}  // namespace
}  // namespace scribrel::http
