#include "search/parallel.h"

#include <sched.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "threads/blocking_pool.h"

namespace scribrel::search {
namespace {

struct Shared {
    std::size_t count = 0;
    const std::function<void(std::size_t)>* piece = nullptr;
    std::atomic<std::size_t> next = 0;
    std::mutex mu;
    std::condition_variable allDone;
    std::size_t done = 0;  // under mu
};

// Takes pieces until none is left; piece is called only for a piece taken,
// and the caller of forEachPiece waits for every piece, so it is alive then.
void work(Shared& s) {
    for (;;) {
        std::size_t i = s.next.fetch_add(1);
        if (i >= s.count) return;
        (*s.piece)(i);
        std::lock_guard lock(s.mu);
        if (++s.done == s.count) s.allDone.notify_all();
    }
}

}  // namespace

unsigned helpers() {
    static const unsigned n = [] {
        cpu_set_t set;
        int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return static_cast<unsigned>(cores <= 1 ? 0 : (cores - 1 < 3 ? cores - 1 : 3));
    }();
    return n;
}

void forEachPiece(std::size_t count, const std::function<void(std::size_t)>& piece) {
    if (count == 0) return;
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->piece = &piece;
    for (unsigned h = 0; h < helpers() && h + 1 < count; ++h)
        boost::asio::post(threads::blockingPool(), [shared] { work(*shared); });
    work(*shared);
    std::unique_lock lock(shared->mu);
    shared->allDone.wait(lock, [&] { return shared->done == shared->count; });
}

}  // namespace scribrel::search
