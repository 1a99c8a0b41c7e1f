#include "ordered_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Hands over batches of pieces, each piece copying its batch's input into its slot; the input
// is overwritten as soon as Build returns, so a piece built late would copy the wrong value.
struct Batches {
  explicit Batches(unsigned threads, int stopAt = -1, int useThrowsAt = -1)
      : stream(threads, kSlots, [this, stopAt, useThrowsAt](std::size_t slot) {
          const int value = slots[slot];
          if (value == useThrowsAt) throw std::runtime_error("use " + std::to_string(value));
          used.push_back(value);
          useThreads.push_back(std::this_thread::get_id());
          --waiting;
          return value != stopAt;
        }) {}

  bool Hand(int count, int buildThrowsAt = -1) {
    std::vector<int> input(static_cast<std::size_t>(count));
    for (int& v : input) v = next++;
    const bool more = stream.Build(input.size(), [&](std::size_t k, std::size_t slot) {
      if (input[k] == buildThrowsAt) throw std::runtime_error("build");
      slots[slot] = input[k];
      most = std::max(most.load(), ++waiting);
    });
    input.assign(input.size(), -1);
    return more;
  }

  static constexpr std::size_t kSlots = 4;
  std::vector<int> slots = std::vector<int>(kSlots, -1);
  std::vector<int> used;
  std::vector<std::thread::id> useThreads;
  std::atomic<int> waiting{0}, most{0};
  int next = 0;
  parallel::OrderedStream stream;
};

TEST(OrderedStream, PiecesOfEveryHandOverAreUsedInOrderWhileLaterOnesAreBuilt) {
  for (unsigned threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    Batches run(threads);
    for (int count : {5, 1, 17, 0, 3}) EXPECT_TRUE(run.Hand(count));
    EXPECT_TRUE(run.stream.Finish());
    std::vector<int> all(26);
    for (int i = 0; i < 26; ++i) all[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(run.used, all);
    EXPECT_LE(run.most.load(), static_cast<int>(Batches::kSlots));
    // Alone, the caller uses each piece itself.
    const bool here = run.useThreads.front() == std::this_thread::get_id();
    EXPECT_EQ(here, threads == 0);
    EXPECT_FALSE(run.Hand(2));  // nothing is built after Finish
    EXPECT_EQ(run.used.size(), 26u);
  }
}

TEST(OrderedStream, AUseThatSaysStopEndsTheStream) {
  for (unsigned threads : {0u, 3u}) {
    SCOPED_TRACE(threads);
    Batches run(threads, 6);
    bool more = run.Hand(4);
    more = run.Hand(20) && more;
    EXPECT_FALSE(more || run.Hand(5));
    EXPECT_FALSE(run.stream.Finish());
    EXPECT_EQ(run.used, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  }
}

TEST(OrderedStream, FailuresOfABuildOrAUseReachTheCaller) {
  for (unsigned threads : {0u, 3u}) {
    SCOPED_TRACE(threads);
    Batches building(threads);
    EXPECT_TRUE(building.Hand(3));
    EXPECT_THROW(building.Hand(10, 7), std::runtime_error);
    EXPECT_FALSE(building.Hand(3));
    EXPECT_TRUE(building.stream.Finish());  // the failed build was reported where it happened
    for (int v : building.used) EXPECT_LT(v, 7);

    Batches using_(threads, -1, 5);
    using_.Hand(3);
    using_.Hand(10);
    EXPECT_THROW(using_.stream.Finish(), std::runtime_error);
    EXPECT_EQ(using_.used, (std::vector<int>{0, 1, 2, 3, 4}));
  }
}

}  // namespace
