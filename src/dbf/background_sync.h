// Syncs a file on a thread of its own while it is still being written. Where a sync costs in
// proportion to the data written since the last one (a virtual disk flushes its host's cache),
// syncing the records already written while the run goes on leaves the sync before publishing
// little to wait for.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace dbf {

class BackgroundSync {
 public:
  // `sync` syncs the file; false with the calling thread's last error set on failure.
  explicit BackgroundSync(std::function<bool()> sync);
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Asks for a sync of what has been written so far; requests made during one sync are served
  // by one more. Never blocks on a sync, never fails (without a thread there is no sync before
  // Finish). No more syncs after one has failed.
  void Request();
  // Waits for the sync under way, if any, and ends the thread (a later request starts another).
  // False, with the last error set to the failed sync's, when a sync since the last Finish
  // failed: the file's data may not be on the disk, whatever a later sync says.
  bool Finish();

 private:
  void Loop();

  std::function<bool()> sync_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace dbf
