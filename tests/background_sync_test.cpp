#include "background_sync.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.h"

namespace {

// A sync that the test holds until it lets it go, counting the syncs and where they ran.
class HeldSync {
 public:
  bool operator()() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    thread_ = std::this_thread::get_id();
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_ >= started_; });
    const bool ok = !fail_;
    ++finished_;
    changed_.notify_all();
    if (!ok) platform::SetLastError(kError);
    return ok;
  }
  void WaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  void WaitFinished(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= n; });
  }
  void Release(int upTo, bool fail = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = upTo;
    fail_ = fail;
    changed_.notify_all();
  }
  int Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }
  static constexpr int kError = 5;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int finished_ = 0;
  int released_ = 0;
  bool fail_ = false;
  std::thread::id thread_;
};

// Requests never wait for a sync; those made while one runs are served by one more. Finish waits
// for the sync under way and drops one not yet begun: the caller syncs once more after it.
TEST(BackgroundSync, SyncsBesideTheWriterAndFinishesWhatIsUnderWay) {
  HeldSync held;
  dbf::BackgroundSync sync([&] { return held(); });
  EXPECT_TRUE(sync.Finish());  // nothing asked: nothing synced
  EXPECT_EQ(held.Started(), 0);

  sync.Request();
  held.WaitStarted(1);
  EXPECT_NE(held.Thread(), std::this_thread::get_id());
  for (int i = 0; i < 3; ++i) sync.Request();  // while the first runs
  held.Release(2);
  held.WaitStarted(2);
  EXPECT_TRUE(sync.Finish());
  EXPECT_EQ(held.Started(), 2);

  // After Finish a request starts the syncs again.
  held.Release(3);
  sync.Request();
  held.WaitStarted(3);
  EXPECT_TRUE(sync.Finish());
  EXPECT_EQ(held.Started(), 3);
}

// A sync that failed leaves data that may not be on the disk, whatever a later sync says: Finish
// reports it with the sync's error, whatever was asked after it; then syncs go on.
TEST(BackgroundSync, FailedSyncIsReportedByFinish) {
  HeldSync held;
  dbf::BackgroundSync sync([&] { return held(); });
  sync.Request();
  held.WaitStarted(1);
  held.Release(1, true);
  held.WaitFinished(1);
  held.Release(10);  // a sync after the failure would not hold the test up
  for (int i = 0; i < 3; ++i) sync.Request();
  platform::SetLastError(0);
  EXPECT_FALSE(sync.Finish());
  EXPECT_EQ(platform::LastError(), HeldSync::kError);
  EXPECT_EQ(held.Started(), 1);

  sync.Request();
  held.WaitStarted(2);
  EXPECT_TRUE(sync.Finish());
  EXPECT_EQ(held.Started(), 2);
}

}  // namespace
