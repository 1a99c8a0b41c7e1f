#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Parallel, EveryPieceRunsOnceOnAtMostTheWorkersAsked) {
  for (unsigned workers : {1u, 3u, 8u}) {
    std::vector<std::atomic<int>> runs(1000);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallel::For(workers, runs.size(), [&](std::size_t i) {
      ++runs[i];
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_LE(threads.size(), workers);
    if (workers == 1) {
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    }
  }
  parallel::For(3, 0, [](std::size_t) { FAIL(); });
  // 0 stands for the machine's own number.
  EXPECT_EQ(parallel::WorkersOr(0), parallel::Workers());
  EXPECT_GE(parallel::Workers(), 1u);
  EXPECT_LE(parallel::Workers(), 8u);
}

TEST(Parallel, TheLowestFailingPieceIsRethrownAfterAllRan) {
  std::atomic<int> ran{0};
  try {
    parallel::For(4, 64, [&](std::size_t i) {
      ++ran;
      if (i == 40 || i == 7 || i == 63) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "7");
  }
  EXPECT_EQ(ran.load(), 64);
}

TEST(Parallel, OrderedUsesEveryPieceInOrderOnTheCallersThread) {
  for (unsigned workers : {1u, 2u, 8u}) {
    SCOPED_TRACE(workers);
    constexpr std::size_t kPieces = 200, kWindow = 5;
    std::vector<std::atomic<int>> builds(kPieces);
    std::vector<int> slot(kWindow, -1);  // the piece whose results each slot holds
    std::atomic<int> waiting{0};         // built and not yet used
    std::atomic<int> mostWaiting{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::size_t> used;
    const auto caller = std::this_thread::get_id();
    parallel::Ordered(
        workers, kPieces, kWindow,
        [&](std::size_t i) {
          ++builds[i];
          slot[i % kWindow] = static_cast<int>(i);
          const int now = ++waiting;
          for (int m = mostWaiting; m < now && !mostWaiting.compare_exchange_weak(m, now);) {
          }
          const std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
          return true;
        },
        [&](std::size_t i) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(slot[i % kWindow], static_cast<int>(i));  // not yet reused
          --waiting;
          used.push_back(i);
          return true;
        });
    ASSERT_EQ(used.size(), kPieces);
    for (std::size_t i = 0; i < kPieces; ++i) {
      EXPECT_EQ(used[i], i);
      EXPECT_EQ(builds[i].load(), 1);
    }
    EXPECT_LE(mostWaiting.load(), static_cast<int>(kWindow));
    EXPECT_LE(threads.size(), workers);
    if (workers == 1) {
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    }
  }
}

TEST(Parallel, OrderedStopsWhereABuildOrAUseSaysSo) {
  const auto caller = std::this_thread::get_id();
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    // A build that says no more is needed: the pieces after it are not used.
    std::vector<std::size_t> used;
    std::atomic<std::size_t> built{0};
    parallel::Ordered(
        workers, 1000, 8,
        [&](std::size_t i) {
          ++built;
          return i != 30;
        },
        [&](std::size_t i) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          used.push_back(i);
          return true;
        });
    EXPECT_EQ(used.size(), 31u);
    EXPECT_LE(built.load(), 31u + 8u);  // those begun before the stop was known
    // A use that ends the pipeline.
    used.clear();
    built = 0;
    parallel::Ordered(
        workers, 1000, 8, [&](std::size_t) { return bool(++built); },
        [&](std::size_t i) {
          used.push_back(i);
          return i != 12;
        });
    EXPECT_EQ(used.size(), 13u);
    EXPECT_LE(built.load(), 13u + 8u);
  }
  const auto never = [](std::size_t) {
    ADD_FAILURE();
    return true;
  };
  parallel::Ordered(4, 0, 4, never, never);
}

TEST(Parallel, OrderedRethrowsAFailedBuildWhenItsTurnComes) {
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    std::vector<std::size_t> used;
    try {
      parallel::Ordered(
          workers, 100, 6,
          [&](std::size_t i) {
            if (i == 9 || i == 40) throw std::runtime_error(std::to_string(i));
            return true;
          },
          [&](std::size_t i) {
            used.push_back(i);
            return true;
          });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "9");
    }
    EXPECT_EQ(used.size(), 9u);
    // A use that throws leaves the pipeline with its exception, the builds finished.
    std::atomic<int> running{0};
    EXPECT_THROW(parallel::Ordered(
                     workers, 100, 6,
                     [&](std::size_t) {
                       ++running;
                       std::this_thread::sleep_for(std::chrono::microseconds(100));
                       --running;
                       return true;
                     },
                     [&](std::size_t i) {
                       if (i == 5) throw std::logic_error("stop");
                       return true;
                     }),
                 std::logic_error);
    EXPECT_EQ(running.load(), 0);
  }
}

}  // namespace
