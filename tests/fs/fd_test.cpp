/*
 * Checks the owner of a file descriptor and the function that writes a whole buffer. Moving from
 * an Fd or releasing it leaves it invalid, and the descriptor is closed once, by its last owner or
 * by close(). writeAll returns 0 or an error number, and goes on where a single write takes only a
 * part.
 */
#include "fs/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "fs/write_all.h"

namespace scribrel::fs {
namespace {

// fcntl fails on a number that names no open descriptor.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FdTest, OwnershipMovesAndEndsInOneClose) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        Fd a(raw);
        Fd b(std::move(a));
        EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
        EXPECT_EQ(b.get(), raw);
        Fd c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    Fd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int kept = d.release();
    EXPECT_FALSE(d.valid());
    EXPECT_TRUE(isOpen(kept));
    Fd e(kept);
    EXPECT_EQ(e.close(), 0);
    EXPECT_FALSE(isOpen(kept));
    EXPECT_EQ(e.close(), EBADF);
}

// A non-blocking pipe takes less than the buffer at a time: every byte still
// arrives, in order.
TEST(WriteAllTest, WholeBufferThroughANonBlockingPipe) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    Fd readEnd(p[0]), writeEnd(p[1]);
    ::fcntl(readEnd.get(), F_SETFL, 0);
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
    });
    EXPECT_EQ(writeAll(writeEnd.get(), data), 0);
    // Without this the reader would never see the end of the pipe and join would hang.
    writeEnd.reset();
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(WriteAllTest, FailureGivesTheErrorNumber) {
    Fd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(writeAll(readOnly.get(), "x"), EBADF);
    // An empty buffer succeeds even on a descriptor that cannot be written.
    EXPECT_EQ(writeAll(readOnly.get(), ""), 0);
}

}  // namespace
}  // namespace scribrel::fs
