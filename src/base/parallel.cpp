#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace parallel {
namespace {

constexpr unsigned kMaxWorkers = 8;
std::atomic<unsigned> forced{0};  // 0: as the machine says

}  // namespace

unsigned Workers() {
  if (const unsigned n = forced.load(std::memory_order_relaxed)) return n;
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMaxWorkers);
}

ScopedWorkers::ScopedWorkers(unsigned count) : previous_(forced.exchange(std::max(count, 1u))) {}

ScopedWorkers::~ScopedWorkers() {
  forced.store(previous_);
}

void For(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  const std::size_t threads = std::min<std::size_t>(Workers(), count);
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

}  // namespace parallel
