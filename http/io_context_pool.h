// The event loops that serve the connections, as a pool: one io_context per
// network thread (or one that every thread runs), each thread kept on its own
// core when there are exactly as many loops as cores allowed. Connections go
// to the loops in turn.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace scribrel::http {

class IoContextPool {
public:
    // threads: how many threads run the loops; sharedLoop: one loop for all
    // of them; pinThreads: keep each loop's thread on its core.
    IoContextPool(unsigned threads, bool sharedLoop, bool pinThreads);
    IoContextPool(const IoContextPool&) = delete;
    IoContextPool& operator=(const IoContextPool&) = delete;
    // Connections still open end here with their loops.
    ~IoContextPool();

    // The loop the acceptor runs on.
    boost::asio::io_context& first() { return *contexts_[0]; }
    // The loop for the next connection.
    boost::asio::io_context& next();

    // Runs every loop, the first on the calling thread (which gets its own
    // affinity back afterwards), until stop(); returns when all have ended.
    void run();
    // Ends every loop; safe from any thread, also from a loop's own.
    void stop();

    // The loop the calling thread runs alone, while it runs it (a pool with
    // one loop per thread), else null. Work that this thread queues on that
    // loop is run by this thread and no other.
    static boost::asio::io_context* loopOfThisThreadAlone();

private:
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    // Keeps each loop running while it has no connection.
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
    unsigned threads_;
    bool sharedLoop_;
    bool pinThreads_;
    std::size_t next_ = 0;
};

}  // namespace scribrel::http
