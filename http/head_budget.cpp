#include "http/head_budget.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace scribrel::http {

struct HeadWait {
    boost::asio::any_io_executor executor;
    std::function<void()> cancel;
    // Owned by the connection's thread: false once the connection no longer
    // waits for its head, so a late close finds nothing to do.
    bool live = true;
    // Set when the budget closed this connection; read by its own thread.
    std::atomic<bool> closed{false};
    // Guarded by the budget's mutex.
    std::size_t bytes = 0;
    bool listed = false;
    std::list<std::shared_ptr<HeadWait>>::iterator at;
};

namespace {

// The warning is written when connections are first closed, then at most
// this often.
constexpr auto kWarningEvery = std::chrono::minutes(1);

struct Budget {
    std::mutex m;
    // Oldest first: the order in which heads began to wait.
    std::list<std::shared_ptr<HeadWait>> waits;
    std::size_t held = 0;
    std::size_t limit = kDefaultHeadBudget;
    logging::Logger* log = nullptr;
    std::optional<std::chrono::steady_clock::time_point> warned;
};

Budget& budget() {
    static Budget b;
    return b;
}

void unlist(Budget& b, HeadWait& w) {
    b.waits.erase(w.at);
    b.held -= w.bytes;
    w.bytes = 0;
    w.listed = false;
}

}  // namespace

void setHeadBudget(std::size_t bytes, logging::Logger* log) {
    Budget& b = budget();
    std::lock_guard l(b.m);
    b.limit = bytes;
    b.log = log;
}

std::size_t heldByUnfinishedHeads() {
    Budget& b = budget();
    std::lock_guard l(b.m);
    return b.held;
}

HeadHold::HeadHold(boost::asio::any_io_executor executor, std::function<void()> cancel)
    : wait_(std::make_shared<HeadWait>()) {
    wait_->executor = std::move(executor);
    wait_->cancel = std::move(cancel);
}

HeadHold::~HeadHold() {
    wait_->live = false;
    Budget& b = budget();
    std::lock_guard l(b.m);
    if (wait_->listed) unlist(b, *wait_);
}

bool HeadHold::hold(std::size_t bytes) {
    if (wait_->closed.load(std::memory_order_acquire)) return false;
    Budget& b = budget();
    std::vector<std::shared_ptr<HeadWait>> closing;
    bool self = false;
    std::size_t limit = 0, held = 0;
    logging::Logger* log = nullptr;
    {
        std::lock_guard l(b.m);
        HeadWait& w = *wait_;
        if (!w.listed) {
            w.at = b.waits.insert(b.waits.end(), wait_);
            w.listed = true;
        }
        b.held = b.held - w.bytes + bytes;
        w.bytes = bytes;
        if (b.held <= b.limit) return true;
        held = b.held;
        while (b.held > b.limit && !b.waits.empty()) {
            std::shared_ptr<HeadWait> oldest = b.waits.front();
            unlist(b, *oldest);
            oldest->closed.store(true, std::memory_order_release);
            if (oldest == wait_)
                self = true;
            else
                closing.push_back(std::move(oldest));
        }
        auto now = std::chrono::steady_clock::now();
        if (b.log && (!b.warned || now - *b.warned >= kWarningEvery)) {
            b.warned = now;
            log = b.log;
            limit = b.limit;
        }
    }
    // Each connection is closed on its own thread, where its socket lives.
    for (auto& w : closing)
        boost::asio::post(w->executor, [w] {
            if (w->live) w->cancel();
        });
    if (log)
        log->warn("Closing connections with unfinished requests",
                  {{"budget", limit}, {"held", held}, {"closed", closing.size() + (self ? 1 : 0)}});
    return !self;
}

}  // namespace scribrel::http
