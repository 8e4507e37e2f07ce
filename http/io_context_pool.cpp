#include "http/io_context_pool.h"

#include <sched.h>

#include <thread>

#include "threads/cores.h"

namespace scribrel::http {

namespace asio = boost::asio;

IoContextPool::IoContextPool(unsigned threads, bool sharedLoop, bool pinThreads)
    : threads_(threads), sharedLoop_(sharedLoop), pinThreads_(pinThreads) {
    const std::size_t loops = sharedLoop ? 1 : threads;
    for (std::size_t i = 0; i < loops; ++i)
        contexts_.push_back(std::make_unique<asio::io_context>(sharedLoop ? int(threads) : 1));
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
        pool.emplace_back([&c, core] {
            if (core >= 0) threads::pinTo(core);
            c.run();
        });
    }
    cpu_set_t before;
    const bool saved = pin && ::sched_getaffinity(0, sizeof before, &before) == 0;
    if (pin) threads::pinTo(cores[0]);
    contexts_[0]->run();
    if (saved) ::sched_setaffinity(0, sizeof before, &before);
    // Whoever ended the first loop stopped every loop; wait for them all.
    stop();
    for (auto& t : pool) t.join();
}

void IoContextPool::stop() {
    for (auto& c : contexts_) c->stop();
}

}  // namespace scribrel::http
