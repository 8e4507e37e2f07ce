// The process's budget for unfinished request heads: what connections that
// wait for the rest of a head hold in their read buffers, added up over all
// network threads. The server keeps no time limits, so without it a crowd
// of clients that each send most of a head and then stall could hold the
// per-connection limit many times over. Past the budget, the connections
// whose heads began waiting first are closed, the oldest first, until what
// is left fits.
//
// Only a connection that has to wait in the middle of a head takes part: a
// head that arrives whole never waits, and a quiet keep-alive connection
// holds no buffer at all.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "logging/logger.h"

namespace scribrel::http {

inline constexpr std::size_t kDefaultHeadBudget = std::size_t{64} << 20;

// Sets the budget (bytes) and where the warning about closed connections
// goes (nowhere when log is null). The budget starts at kDefaultHeadBudget.
void setHeadBudget(std::size_t bytes, logging::Logger* log);

struct HeadWait;

// One connection's unfinished head while it waits for more. Used on the
// connection's own thread; executor runs that thread's loop, and cancel
// (called there) ends the connection's wait.
class HeadHold {
public:
    HeadHold(boost::asio::any_io_executor executor, std::function<void()> cancel);
    ~HeadHold();
    HeadHold(const HeadHold&) = delete;
    HeadHold& operator=(const HeadHold&) = delete;

    // Records that the head now holds bytes, before the connection waits
    // for more of it. False when the connection must close instead: it was
    // closed to keep the budget (its own head the oldest, or meanwhile by
    // another connection's growth).
    bool hold(std::size_t bytes);

private:
    std::shared_ptr<HeadWait> wait_;
};

// What the unfinished heads hold right now, over the whole process.
std::size_t heldByUnfinishedHeads();

}  // namespace scribrel::http
