/*
 * Pins down how error texts are put together and how a wrapped error keeps its cause, then the
 * type that holds a value or an error. A system error reads as operation, path and description;
 * wrapping puts a message and a colon in front and passes the error number on, while a plain
 * message has no cause and the number 0.
 */
#include "error/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "error/result.h"

namespace scribrel {
namespace {

TEST(ErrorTest, SystemCauseReadsOperationPathAndLowerCasedDescription) {
    struct Case {
        int errnum;
        const char* want;
    } cases[] = {
        {ENOENT, "open data/notes.md: no such file or directory"},
        {EACCES, "open data/notes.md: permission denied"},
        {EISDIR, "open data/notes.md: is a directory"},
        {ENAMETOOLONG, "open data/notes.md: file name too long"},
        {EINVAL, "open data/notes.md: invalid argument"},
    };
    for (auto& c : cases) EXPECT_EQ(Error::sys("open", "data/notes.md", c.errnum).text(), c.want);
}

TEST(ErrorTest, WrapKeepsTheCauseAndItsErrorNumber) {
    Error e = Error::wrap("failed to read file", Error::sys("read", "data/a.md", EISDIR));
    EXPECT_EQ(e.text(), "failed to read file: read data/a.md: is a directory");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->text(), "read data/a.md: is a directory");
    EXPECT_EQ(e.errnum(), EISDIR);
    EXPECT_EQ(Error("file not found").cause(), nullptr);
    EXPECT_EQ(Error("file not found").errnum(), 0);
}

TEST(ErrorTest, ResultHoldsValueOrError) {
    Result<int> ok = 3;
    Result<int> bad = Fail(Error("no"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "no");
    // A Result<void> made without an argument is a success; Fail makes the failure.
    Result<void> done;
    Result<void> failed = Fail(Error("x"));
    EXPECT_TRUE(done);
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace scribrel
