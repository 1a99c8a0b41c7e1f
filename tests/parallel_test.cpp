#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Parallel, EveryPieceRunsOnceOnAtMostTheWorkersAsked) {
  for (unsigned workers : {1u, 3u, 8u}) {
    parallel::ScopedWorkers scoped(workers);
    EXPECT_EQ(parallel::Workers(), workers);
    std::vector<std::atomic<int>> runs(1000);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallel::For(runs.size(), [&](std::size_t i) {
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
  parallel::For(0, [](std::size_t) { FAIL(); });
}

TEST(Parallel, TheLowestFailingPieceIsRethrownAfterAllRan) {
  parallel::ScopedWorkers scoped(4);
  std::atomic<int> ran{0};
  try {
    parallel::For(64, [&](std::size_t i) {
      ++ran;
      if (i == 40 || i == 7 || i == 63) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "7");
  }
  EXPECT_EQ(ran.load(), 64);
}

}  // namespace
