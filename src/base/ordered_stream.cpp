#include "ordered_stream.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace parallel {

OrderedStream::OrderedStream(unsigned threads, std::size_t slots,
                             std::function<bool(std::size_t)> use)
    : threadsWanted_(threads),
      slots_(std::max<std::size_t>(slots, 1)),
      use_(std::move(use)),
      ready_(slots_, 0) {}

OrderedStream::~OrderedStream() {
  try {
    Finish();
  } catch (...) {
    // Whoever wanted the use's failure asked Finish for it.
  }
}

void OrderedStream::Start() {
  // Started at the first batch: a run that hands nothing over starts no thread.
  started_ = true;
  if (threadsWanted_ == 0) return;
  try {
    user_ = std::thread([this] { UseInOrder(); });
  } catch (const std::system_error&) {
    return;  // the caller builds and uses alone
  }
  threaded_ = true;
  try {
    for (unsigned i = 1; i < threadsWanted_; ++i) helpers_.emplace_back([this] { Help(); });
  } catch (const std::system_error&) {
    // The helpers started and the caller build.
  }
}

void OrderedStream::BuildOne(std::unique_lock<std::mutex>& lock) {
  const std::size_t n = next_++;
  const auto& build = *build_;
  const std::size_t k = n - batchBase_;
  ++building_;
  lock.unlock();
  std::exception_ptr error;
  try {
    build(k, n % slots_);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  --building_;
  if (error) {
    if (!buildError_) buildError_ = error;
    ended_ = true;
  } else {
    ready_[n % slots_] = 1;
  }
  changed_.notify_all();
}

void OrderedStream::Help() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || MayBuild(); });
    if (!MayBuild()) return;
    BuildOne(lock);
  }
}

void OrderedStream::UseInOrder() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return ended_ || ready_[used_ % slots_] || (stopping_ && used_ == batchEnd_);
    });
    if (ended_ || !ready_[used_ % slots_]) return;
    const std::size_t slot = used_ % slots_;
    lock.unlock();
    bool go = false;
    std::exception_ptr error;
    try {
      go = use_(slot);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    ready_[slot] = 0;
    ++used_;
    if (error) {
      useError_ = error;
      ended_ = true;
    } else if (!go) {
      ended_ = endedByUse_ = true;
    }
    changed_.notify_all();
  }
}

bool OrderedStream::BuildHere(std::size_t count,
                              const std::function<void(std::size_t, std::size_t)>& build) {
  for (std::size_t k = 0; k < count && !ended_; ++k) {
    try {
      build(k, 0);
    } catch (...) {
      ended_ = true;
      throw;
    }
    try {
      endedByUse_ = !use_(0);
    } catch (...) {
      useError_ = std::current_exception();
    }
    ended_ = endedByUse_ || useError_ != nullptr;
  }
  return !ended_;
}

bool OrderedStream::Build(std::size_t count,
                          const std::function<void(std::size_t, std::size_t)>& build) {
  if (!started_ && !stopping_) Start();
  if (!threaded_) return !stopping_ && BuildHere(count, build);
  std::unique_lock lock(mutex_);
  if (ended_ || stopping_) return false;
  build_ = &build;
  batchBase_ = batchEnd_;
  batchEnd_ += count;
  changed_.notify_all();
  for (;;) {
    if (MayBuild()) {
      BuildOne(lock);
    } else if (building_ == 0 && (ended_ || next_ == batchEnd_)) {
      break;
    } else {
      changed_.wait(lock);
    }
  }
  // Pieces handed over and never begun are not built.
  batchEnd_ = next_;
  build_ = nullptr;
  if (buildError_) std::rethrow_exception(std::exchange(buildError_, nullptr));
  return !ended_;
}

bool OrderedStream::Finish() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (user_.joinable()) user_.join();
  for (auto& h : helpers_) h.join();
  helpers_.clear();
  if (useError_) std::rethrow_exception(std::exchange(useError_, nullptr));
  return !endedByUse_;
}

}  // namespace parallel
