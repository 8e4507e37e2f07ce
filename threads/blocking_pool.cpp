#include "threads/blocking_pool.h"

#include <sched.h>

#include <algorithm>

#include "threads/cores.h"

namespace scribrel::threads {

namespace {

// The process's affinity mask as it was when the program started: before
// any network thread kept itself to one core.
struct StartCores {
    cpu_set_t set;
    bool known;
    StartCores() {
        CPU_ZERO(&set);
        known = ::sched_getaffinity(0, sizeof set, &set) == 0;
    }
};
const StartCores kStartCores;

// A thread takes its creator's affinity. The pool is made on first use, often
// by a network thread kept to its core, whose mask would keep every thread of
// the pool on that one core: the calling thread takes the process's mask
// while the pool's threads are made, and its own back afterwards.
class StartMaskWhileMade {
public:
    StartMaskWhileMade() {
        CPU_ZERO(&own_);
        widened_ = kStartCores.known && ::sched_getaffinity(0, sizeof own_, &own_) == 0 &&
                   !CPU_EQUAL(&own_, &kStartCores.set) &&
                   ::sched_setaffinity(0, sizeof kStartCores.set, &kStartCores.set) == 0;
    }
    void restore() {
        if (widened_) ::sched_setaffinity(0, sizeof own_, &own_);
        widened_ = false;
    }

private:
    cpu_set_t own_;
    bool widened_ = false;
};

struct Pool {
    StartMaskWhileMade mask;  // made first
    boost::asio::thread_pool pool;
    Pool() : pool(blockingThreads()) { mask.restore(); }
};

}  // namespace

unsigned blockingThreads() {
    // As many threads as cores (at least 4, so a few slow saves do not hold
    // up every read): more threads cost more in switches than they bring
    // (bench/README.md has the figures). The cores are those of the start, as
    // the calling thread may be kept to one.
    static const unsigned threads =
        std::max(4u, kStartCores.known ? static_cast<unsigned>(CPU_COUNT(&kStartCores.set))
                                       : static_cast<unsigned>(coresAllowed().size()));
    return threads;
}

boost::asio::thread_pool& blockingPool() {
    static Pool made;
    return made.pool;
}

}  // namespace scribrel::threads
