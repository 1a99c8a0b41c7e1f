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

void Ordered(unsigned workers, std::size_t count, std::size_t window,
             const std::function<bool(std::size_t)>& build,
             const std::function<bool(std::size_t)>& use) {
  window = std::max<std::size_t>(window, 1);
  const std::size_t threads = std::min<std::size_t>({WorkersOr(workers), count, window});
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      const bool more = build(i);
      if (!use(i) || !more) return;
    }
    return;
  }

  std::mutex mutex;
  std::condition_variable slotFree;  // for builders: a piece was used
  std::condition_variable built;     // for the caller: a piece was built
  std::size_t next = 0;              // the piece to build next
  std::size_t end = count;           // pieces past it are not built
  std::size_t used = 0;              // pieces used so far
  std::vector<char> done(count, 0);
  std::vector<std::exception_ptr> errors(window);
  // Builds one piece that is free to be built, with the lock held on entry and on return.
  const auto buildOne = [&](std::unique_lock<std::mutex>& lock) {
    const std::size_t i = next++;
    lock.unlock();
    bool more = false;
    std::exception_ptr error;
    try {
      more = build(i);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    errors[i % window] = error;
    if (!more) end = std::min(end, i + 1);
    done[i] = 1;
    built.notify_one();
  };
  const auto mayBuild = [&] { return next < end && next < used + window; };
  const auto helper = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      slotFree.wait(lock, [&] { return next >= end || mayBuild(); });
      if (next >= end) return;
      buildOne(lock);
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  const auto finish = [&] {
    {
      const std::lock_guard lock(mutex);
      end = std::min(end, next);
    }
    slotFree.notify_all();
    for (auto& h : helpers) h.join();
  };
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(helper);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and the caller's do the work.
  }
  try {
    for (std::size_t i = 0; i < count; ++i) {
      std::exception_ptr error;
      {
        std::unique_lock lock(mutex);
        // Pieces past the end are not used, even those that were built before it was known.
        while (i < end && !done[i]) {
          // Rather than wait, the caller builds a piece itself when one is free to be built.
          if (mayBuild()) {
            buildOne(lock);
          } else {
            built.wait(lock);
          }
        }
        if (i >= end) break;
        error = errors[i % window];
      }
      if (error) std::rethrow_exception(error);
      const bool go = use(i);
      {
        const std::lock_guard lock(mutex);
        used = i + 1;
        if (!go) end = std::min(end, next);
      }
      slotFree.notify_all();
      if (!go) break;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace parallel
