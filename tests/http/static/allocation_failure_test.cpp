// Memory that runs out while a multipart/byteranges answer is made. This
// executable replaces operator new for the whole process: armed, it lets a
// set number of allocations succeed and fails the next one (as a large block
// fails where small ones still succeed), so that a sweep over that number
// fails each allocation of a request in turn.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "http/static/file_server.h"
#include "http/static/media_types.h"
#include "tests/support/handler_call.h"
#include "tests/support/temp_dir.h"

namespace {

// -1: every allocation succeeds; n >= 0: n more succeed, the next fails.
std::atomic<long> allocationsLeft{-1};
std::atomic<long> allocations{0};

void* allocate(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (allocationsLeft.load(std::memory_order_relaxed) >= 0 &&
        allocationsLeft.fetch_sub(1, std::memory_order_relaxed) == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace scribrel::http {
namespace {

// The writer of one GET of the file with a Range of several parts, with
// the allocation after the first `succeed` failing (-1: none fails);
// nothing when the failure came before the handler could run.
std::optional<ResponseWriter> rangesOf(const std::string& root, long succeed) {
    testing::TestRequest t("GET", "/hundred.txt");
    t.request.headers.set("Range", "bytes=0-1,10-12,-2");
    RequestHandler handler = fileServer(root, true);
    std::optional<ResponseWriter> w;
    allocationsLeft.store(succeed);
    try {
        w.emplace(testing::call(handler, t.request));
    } catch (const std::bad_alloc&) {
    }
    allocationsLeft.store(-1);
    return w;
}

// Wherever memory runs out, a multipart answer whose status was written is
// whole: its body holds every part and the length it announced.
TEST(RangeAllocationTest, AMultipartAnswerWhoseStatusIsWrittenIsWhole) {
    testing::TempDir dir;
    const std::string root = dir / "static";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    testing::writeFile(root + "/hundred.txt", std::string(100, 'h'));
    systemMediaTypes();  // the fast path waits for the table to be loaded

    allocations.store(0);
    std::optional<ResponseWriter> full = rangesOf(root, -1);
    const long needed = allocations.load();
    ASSERT_TRUE(full);
    ASSERT_EQ(full->status(), 206);
    ASSERT_EQ(full->body().size(), 7u);  // a head and a file's piece for each part, the tail

    int whole = 0, multipart = 0;
    for (long succeed = 0; succeed <= needed; ++succeed) {
        std::optional<ResponseWriter> w = rangesOf(root, succeed);
        if (!w || !w->wroteHeader()) continue;
        if (w->status() == 200) {
            // The whole file instead: still an answer that keeps its word.
            EXPECT_EQ(w->bodySize(), 100u) << succeed;
            EXPECT_EQ(w->sentHeaders().get("Content-Type").value_or(""), "text/plain; charset=utf-8");
            ++whole;
            continue;
        }
        ASSERT_EQ(w->status(), 206) << succeed;
        ++multipart;
        EXPECT_EQ(w->body().size(), 7u) << succeed;
        EXPECT_EQ(std::to_string(w->bodySize()), w->sentHeaders().get("Content-Length").value_or(""))
            << succeed;
    }
    // The sweep met failures after which the file was still served.
    EXPECT_GT(whole, 0);
    EXPECT_GT(multipart, 0);
}

}  // namespace
}  // namespace scribrel::http
