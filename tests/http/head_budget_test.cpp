// Unfinished heads on several event loops against one budget: past it the
// oldest are closed, each on its own loop, and what is left fits.
#include "http/head_budget.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace scribrel::http {
namespace {

namespace asio = boost::asio;

// Runs fn on the loop and waits until it has run.
template <class F>
void onLoop(asio::io_context& loop, F fn) {
    std::promise<void> done;
    asio::post(loop, [&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

TEST(HeadBudgetConcurrencyTest, TheOldestHeadsAreClosedOnTheirOwnLoops) {
    constexpr std::size_t kLoops = 4, kHeads = 32, kEach = 1000, kBudget = 10 * kEach;
    setHeadBudget(kBudget, nullptr);
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> threads;
    std::array<std::thread::id, kLoops> loopThread;
    for (std::size_t l = 0; l < kLoops; ++l) {
        loops.push_back(std::make_unique<asio::io_context>(1));
        guards.push_back(asio::make_work_guard(*loops.back()));
    }
    for (std::size_t l = 0; l < kLoops; ++l) threads.emplace_back([&, l] { loops[l]->run(); });
    for (std::size_t l = 0; l < kLoops; ++l)
        onLoop(*loops[l], [&, l] { loopThread[l] = std::this_thread::get_id(); });

    // Head i lives on loop i % kLoops, and each begins to wait after the one before.
    std::array<std::optional<HeadHold>, kHeads> heads;
    std::array<std::atomic<int>, kHeads> closedOnOwnLoop{};
    std::array<std::atomic<int>, kHeads> closedElsewhere{};
    for (std::size_t i = 0; i < kHeads; ++i) {
        const std::size_t l = i % kLoops;
        onLoop(*loops[l], [&, i, l] {
            heads[i].emplace(loops[l]->get_executor(), [&, i, l] {
                (std::this_thread::get_id() == loopThread[l] ? closedOnOwnLoop : closedElsewhere)[i]++;
            });
            EXPECT_TRUE(heads[i]->hold(kEach)) << i;
        });
        EXPECT_LE(heldByUnfinishedHeads(), kBudget) << i;
    }
    // Every close that was sent has run once each loop has gone round.
    for (auto& loop : loops) onLoop(*loop, [] {});
    for (std::size_t i = 0; i < kHeads; ++i) {
        const bool oldest = i < kHeads - kBudget / kEach;
        EXPECT_EQ(closedOnOwnLoop[i], oldest ? 1 : 0) << i;
        EXPECT_EQ(closedElsewhere[i], 0) << i;
        // A closed head learns it at its next step; a kept one keeps going.
        onLoop(*loops[i % kLoops], [&, i] { EXPECT_EQ(heads[i]->hold(kEach), !oldest) << i; });
    }
    EXPECT_EQ(heldByUnfinishedHeads(), kBudget);
    // Heads that end (complete, or their connection closed) hold nothing.
    for (std::size_t i = 0; i < kHeads; ++i) onLoop(*loops[i % kLoops], [&, i] { heads[i].reset(); });
    EXPECT_EQ(heldByUnfinishedHeads(), 0u);

    guards.clear();
    for (auto& t : threads) t.join();
    setHeadBudget(kDefaultHeadBudget, nullptr);
}

}  // namespace
}  // namespace scribrel::http
