/*
 * Turns concurrent requests for the file list into shared store calls. The first caller of list()
 * creates a Call and posts run() to the blocking pool; later ones find it in queued_ and suspend
 * as its waiters. run() stores the outcome in the Call, then posts every waiter back to its own
 * executor. mu_ guards queued_ and Call::mu guards the outcome and the waiters; the two are never
 * held together.
 */
#include "handlers/shared_listing.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <new>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "threads/blocking_pool.h"

namespace scribrel::handlers {

namespace asio = boost::asio;

struct SharedListing::Call {
    struct Waiter {
        asio::any_completion_handler<void()> resume;
        // Keeps the waiter's event loop running until it is resumed.
        asio::executor_work_guard<asio::any_io_executor> work;
    };
    std::mutex mu;
    bool done = false;
    std::vector<Waiter> waiters;
    // Written once, before done turns true, and unchanged after that, so resumed callers read it
    // and failure without the lock.
    std::shared_ptr<Listing> listing;
    std::exception_ptr failure;
};

void SharedListing::run(const std::shared_ptr<Call>& call) {
    {
        // Begun: requests from now on make the next call.
        std::lock_guard lock(mu_);
        if (queued_ == call) queued_.reset();
    }
    std::shared_ptr<Listing> listing;
    std::exception_ptr failure;
    try {
        listing = std::make_shared<Listing>(Listing{storage_->List(), {}});
        // A failed listing skips this and keeps its error, with json left empty.
        if (listing->names) {
            try {
                json::Writer out;
                if (listing->names->has_value()) {
                    out.beginArray();
                    for (const auto& n : **listing->names) out.string(n);
                    out.endArray();
                } else {
                    // Names without a value become null, while an empty list becomes [].
                    out.null();
                }
                listing->json = out.finish();
            } catch (const std::bad_alloc&) {
                // A listing too long for the memory left fails as a listing.
                listing->names = Fail(Error("list answer: out of memory"));
            }
        }
    } catch (...) {
        // Kept for the waiters: if it escaped here, none of them would be resumed.
        failure = std::current_exception();
    }
    std::vector<Call::Waiter> waiters;
    {
        std::lock_guard lock(call->mu);
        call->listing = std::move(listing);
        call->failure = failure;
        call->done = true;
        // Swapped out under the lock that sets done, so a caller either is in this batch or sees
        // done; none is missed.
        waiters.swap(call->waiters);
    }
    for (auto& w : waiters) asio::post(w.work.get_executor(), std::move(w.resume));
}

asio::awaitable<std::shared_ptr<const Listing>> SharedListing::list() {
    std::shared_ptr<Call> call;
    bool first = false;
    {
        std::lock_guard lock(mu_);
        if (!queued_) {
            queued_ = std::make_shared<Call>();
            first = true;
        }
        call = queued_;
    }
    // The task holds its own reference to call but a bare this, so the SharedListing must outlive
    // it.
    if (first) asio::post(threads::blockingPool(), [this, call] { run(call); });
    asio::any_io_executor own = co_await asio::this_coro::executor;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&call, &own](auto resume) {
            std::unique_lock lock(call->mu);
            // run() may have finished since mu_ was released; a waiter added now would never be
            // resumed.
            if (call->done) {
                lock.unlock();
                asio::post(own, std::move(resume));
                return;
            }
            call->waiters.push_back(
                {asio::any_completion_handler<void()>(std::move(resume)), asio::make_work_guard(own)});
        },
        asio::use_awaitable);
    if (call->failure) std::rethrow_exception(call->failure);
    co_return call->listing;
}

}  // namespace scribrel::handlers
