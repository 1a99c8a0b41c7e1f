#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace parallel {
namespace {

constexpr unsigned kMaxWorkers = 8;

}  // namespace

unsigned Workers() {
  // Asked once: the library may read a system file for it.
  static const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
  return workers;
}

void For(unsigned workers, std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  const std::size_t threads = std::min<std::size_t>(WorkersOr(workers), count);
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(count);
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        task(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and the caller's do the work.
  }
  work();
  for (auto& h : helpers) h.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

namespace {

// Builds and uses the pieces one after the other on the caller's thread.
void OrderedAlone(std::size_t count, const std::function<bool(std::size_t)>& build,
                  const std::function<bool(std::size_t)>& use) {
  for (std::size_t i = 0; i < count; ++i) {
    const bool more = build(i);
    if (!use(i) || !more) return;
  }
}

// One run of Ordered with helper threads: the helpers and the caller build pieces at most
// `window` ahead of the one in use, and the caller uses them in order.
class OrderedRun {
 public:
  OrderedRun(std::size_t count, std::size_t window, const std::function<bool(std::size_t)>& build,
             const std::function<bool(std::size_t)>& use)
      : count_(count),
        window_(window),
        build_(build),
        use_(use),
        end_(count),
        done_(count, 0),
        errors_(window) {}

  void Run(std::size_t threads) {
    StartHelpers(threads);
    try {
      UseInOrder();
    } catch (...) {
      Finish();
      throw;
    }
    Finish();
  }

 private:
  bool MayBuild() const { return next_ < end_ && next_ < used_ + window_; }

  // Builds one piece that is free to be built, with the lock held on entry and on return.
  void BuildOne(std::unique_lock<std::mutex>& lock) {
    const std::size_t i = next_++;
    lock.unlock();
    bool more = false;
    std::exception_ptr error;
    try {
      more = build_(i);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    errors_[i % window_] = error;
    if (!more) end_ = std::min(end_, i + 1);
    done_[i] = 1;
    built_.notify_one();
  }

  // A helper thread's work: builds pieces as slots come free, until the end is reached.
  void Help() {
    std::unique_lock lock(mutex_);
    for (;;) {
      slotFree_.wait(lock, [&] { return next_ >= end_ || MayBuild(); });
      if (next_ >= end_) return;
      BuildOne(lock);
    }
  }

  void StartHelpers(std::size_t threads) {
    helpers_.reserve(threads - 1);
    try {
      for (std::size_t t = 1; t < threads; ++t) helpers_.emplace_back([this] { Help(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the ones started and the caller's do the work.
    }
  }

  // Waits, with the lock held, until piece `i` is built; false when it lies past the end.
  bool AwaitPiece(std::size_t i, std::unique_lock<std::mutex>& lock) {
    // Pieces past the end are not used, even those that were built before it was known.
    while (i < end_ && !done_[i]) {
      // Rather than wait, the caller builds a piece itself when one is free to be built.
      if (MayBuild()) {
        BuildOne(lock);
      } else {
        built_.wait(lock);
      }
    }
    return i < end_;
  }

  void UseInOrder() {
    for (std::size_t i = 0; i < count_; ++i) {
      std::exception_ptr error;
      {
        std::unique_lock lock(mutex_);
        if (!AwaitPiece(i, lock)) break;
        error = errors_[i % window_];
      }
      if (error) std::rethrow_exception(error);
      const bool go = use_(i);
      {
        const std::lock_guard lock(mutex_);
        used_ = i + 1;
        if (!go) end_ = std::min(end_, next_);
      }
      slotFree_.notify_all();
      if (!go) break;
    }
  }

  // Lets the pieces under way finish, starts no more and waits for the helpers.
  void Finish() {
    {
      const std::lock_guard lock(mutex_);
      end_ = std::min(end_, next_);
    }
    slotFree_.notify_all();
    for (auto& h : helpers_) h.join();
  }

  const std::size_t count_;
  const std::size_t window_;
  const std::function<bool(std::size_t)>& build_;
  const std::function<bool(std::size_t)>& use_;
  std::mutex mutex_;
  std::condition_variable slotFree_;  // for builders: a piece was used
  std::condition_variable built_;     // for the caller: a piece was built
  std::size_t next_ = 0;              // the piece to build next
  std::size_t end_;                   // pieces past it are not built
  std::size_t used_ = 0;              // pieces used so far
  std::vector<char> done_;
  std::vector<std::exception_ptr> errors_;
  std::vector<std::thread> helpers_;
};

}  // namespace

void Ordered(unsigned workers, std::size_t count, std::size_t window,
             const std::function<bool(std::size_t)>& build,
             const std::function<bool(std::size_t)>& use) {
  window = std::max<std::size_t>(window, 1);
  const std::size_t threads = std::min<std::size_t>({WorkersOr(workers), count, window});
  if (threads <= 1) {
    OrderedAlone(count, build, use);
    return;
  }
  OrderedRun(count, window, build, use).Run(threads);
}

}  // namespace parallel
