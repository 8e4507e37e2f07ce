// Listings asked for at the same time share one store call: a request joins
// the call that waits for the blocking pool and has not begun, never one that
// is under way (it may have read the directory before a change this request's
// client saw made), so every answer is as fresh as a call of its own. The
// JSON text is made once per call, on the pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error/result.h"
#include "storage/storage.h"

namespace scribrel::handlers {

// One store call's listing, as every request that joined it answers it.
struct Listing {
    Result<storage::Names> names = storage::Names{};
    std::string json;  // the 200 answer's body, when names holds a value
};

class SharedListing {
public:
    explicit SharedListing(storage::Storage* storage) : storage_(storage) {}
    SharedListing(const SharedListing&) = delete;
    SharedListing& operator=(const SharedListing&) = delete;

    // The listing of a store call that began after this call; rethrows what
    // the store call threw.
    boost::asio::awaitable<std::shared_ptr<const Listing>> list();

private:
    struct Call;
    void run(const std::shared_ptr<Call>& call);

    storage::Storage* storage_;
    std::mutex mu_;
    std::shared_ptr<Call> queued_;  // the call not yet begun, which new requests join
};

}  // namespace scribrel::handlers
