// Bulk work over the cores: every piece once, the workers' numbers in range,
// and a body's exception reaching the caller after every thread stopped.
#include "korvex/base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(Parallel, EveryIndexRunsOnceOnTheWorkersAsked) {
  struct Case {
    std::size_t count;
    std::size_t workers;
  };
  for (const Case& c : {Case{0, 4}, Case{1, 8}, Case{1000, 1}, Case{1000, 4}, Case{3, 0}, Case{5, 100}}) {
    std::vector<std::atomic<int>> runs(c.count);
    std::atomic<std::size_t> highest_worker{0};
    korvex_base::parallel_for(c.count, c.workers, [&](std::size_t index, std::size_t worker) {
      runs[index].fetch_add(1);
      std::size_t seen = highest_worker.load();
      while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {
      }
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << c.count << " pieces, piece " << i;
    EXPECT_LT(highest_worker.load(), std::max<std::size_t>(c.workers, 1)) << c.count << " pieces";
  }
}

TEST(Parallel, AThrownErrorReachesTheCallerAndStopsTheRest) {
  // On the calling thread alone the pieces after the one that threw never start.
  std::atomic<int> ran{0};
  EXPECT_THROW(korvex_base::parallel_for(100000, 1,
                                         [&](std::size_t index, std::size_t) {
                                           ran.fetch_add(1);
                                           if (index == 10) throw std::runtime_error("piece 10");
                                         }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 11);

  // On several threads the others stop at their next piece. Each piece takes a
  // millisecond, so running them all would take a second: long enough that
  // even a slowly unwinding throw stops most of them.
  ran = 0;
  EXPECT_THROW(korvex_base::parallel_for(4000, 4,
                                         [&](std::size_t index, std::size_t) {
                                           ran.fetch_add(1);
                                           if (index == 10) throw std::runtime_error("piece 10");
                                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                         }),
               std::runtime_error);
  EXPECT_LT(ran.load(), 4000);
}

TEST(Parallel, WorkerCountFollowsTheAmount) {
  EXPECT_EQ(korvex_base::worker_count(0, 1000), 1u);
  EXPECT_EQ(korvex_base::worker_count(999, 1000), 1u);
  EXPECT_GE(korvex_base::worker_count(std::size_t{1} << 40, 1000), 1u);
  EXPECT_LE(korvex_base::worker_count(std::size_t{1} << 40, 1000), 8u);
}

}  // namespace

// Work beside the caller's runs on another thread while the caller goes on;
// asked not to, it runs on the caller's thread at finish(). Either way
// finish() throws what it threw, once.
TEST(Aside, RunsBesideOrAtFinishAndHandsOnWhatItThrew) {
  for (const bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "beside" : "at finish");
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    korvex_base::Aside work(
        [&] {
          ran_on = std::this_thread::get_id();
          ran = true;
          throw std::runtime_error("broken");
        },
        beside);
    EXPECT_EQ(work.beside(), beside);
    if (!beside) {
      EXPECT_FALSE(ran.load());
    }
    EXPECT_THROW(work.finish(), std::runtime_error);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(ran_on == std::this_thread::get_id(), !beside);
    EXPECT_NO_THROW(work.finish());
  }
}

// Leaving the scope without finish() waits for work started beside.
TEST(Aside, LeavingTheScopeWaitsForTheWork) {
  std::atomic<bool> done{false};
  {
    korvex_base::Aside work([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = true;
    });
  }
  EXPECT_TRUE(done.load());
}
