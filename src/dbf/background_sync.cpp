#include "background_sync.h"

#include <exception>
#include <utility>

#include "platform.h"

namespace dbf {

BackgroundSync::BackgroundSync(std::function<bool()> sync) : sync_(std::move(sync)) {}

BackgroundSync::~BackgroundSync() {
  Finish();
}

void BackgroundSync::Request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return;
    requested_ = true;
    if (!thread_.joinable()) {
      stopping_ = false;
      try {
        thread_ = std::thread([this] { Loop(); });
      } catch (const std::exception&) {
        // No thread to be had: the sync the caller makes at the end does it all.
        requested_ = false;
      }
      return;
    }
  }
  wake_.notify_one();
}

bool BackgroundSync::Finish() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_one();
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  requested_ = false;
  const bool ok = !failed_;
  failed_ = false;
  if (!ok) platform::SetLastError(error_);
  return ok;
}

void BackgroundSync::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    // What is left when stopping goes with the sync that the caller makes next.
    if (stopping_ || failed_) return;
    requested_ = false;
    lock.unlock();
    const bool ok = sync_();
    const int error = ok ? 0 : platform::LastError();
    lock.lock();
    if (!ok) {
      failed_ = true;
      error_ = error;
    }
  }
}

}  // namespace dbf
