#include "http/io_context_pool.h"

#include <sched.h>

#include <thread>

#include "threads/cores.h"

namespace scribrel::http {

namespace asio = boost::asio;

namespace {

thread_local asio::io_context* runAlone = nullptr;

// Runs c on the calling thread; alone: no other thread runs it.
void runLoop(asio::io_context& c, bool alone) {
    if (alone) runAlone = &c;
    c.run();
    runAlone = nullptr;
}

}  // namespace

asio::io_context* IoContextPool::loopOfThisThreadAlone() {
    return runAlone;
}

IoContextPool::IoContextPool(unsigned threads, bool sharedLoop, bool pinThreads)
    : threads_(threads), sharedLoop_(sharedLoop), pinThreads_(pinThreads) {
    const std::size_t loops = sharedLoop ? 1 : threads;
    // A loop run by one thread keeps the locks of its queue (the blocking
    // pool and the acceptor post to it from their threads) and drops those
    // of each socket's reactor state, which only that thread touches: a
    // connection's operations all run on its loop, and the acceptor, on
    // another loop, only registers new sockets with it, a step that stays
    // locked.
    const int hint = sharedLoop ? int(threads) : BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO;
    for (std::size_t i = 0; i < loops; ++i) contexts_.push_back(std::make_unique<asio::io_context>(hint));
    for (auto& c : contexts_) guards_.push_back(asio::make_work_guard(*c));
}

IoContextPool::~IoContextPool() {
    guards_.clear();
    contexts_.clear();
}

asio::io_context& IoContextPool::next() {
    asio::io_context& c = *contexts_[next_];
    next_ = (next_ + 1) % contexts_.size();
    return c;
}

void IoContextPool::run() {
    std::vector<std::thread> pool;
    // One loop per core, each thread on its own core (its connections'
    // packets are then handled where their data is, and threads do not
    // chase each other around), when there are exactly as many threads as
    // cores.
    const std::vector<int> cores = threads::coresAllowed();
    const bool pin = pinThreads_ && !sharedLoop_ && cores.size() == threads_;
    for (unsigned i = 1; i < threads_; ++i) {
        asio::io_context& c = *contexts_[sharedLoop_ ? 0 : i];
        int core = pin ? cores[i] : -1;
        pool.emplace_back([&c, core, alone = !sharedLoop_] {
            if (core >= 0) threads::pinTo(core);
            runLoop(c, alone);
        });
    }
    cpu_set_t before;
    const bool saved = pin && ::sched_getaffinity(0, sizeof before, &before) == 0;
    if (pin) threads::pinTo(cores[0]);
    runLoop(*contexts_[0], !sharedLoop_);
    if (saved) ::sched_setaffinity(0, sizeof before, &before);
    // Whoever ended the first loop stopped every loop; wait for them all.
    stop();
    for (auto& t : pool) t.join();
}

void IoContextPool::stop() {
    for (auto& c : contexts_) c->stop();
}

}  // namespace scribrel::http
