// Splitting work across the machine's cores: a task run for each of a number of pieces, on a few
// threads started for the call. Enough for work that is split a handful of times per run; no
// pool outlives the call.
#pragma once

#include <cstddef>
#include <functional>

namespace parallel {

// Threads worth using for work that splits: the cores the machine reports, between 1 and 8
// (a conversion gains nothing beyond that), unless a test set another number.
unsigned Workers();

// For tests: Workers() gives `count` while this lives (1 runs every piece on the caller's thread).
class ScopedWorkers {
 public:
  explicit ScopedWorkers(unsigned count);
  ~ScopedWorkers();
  ScopedWorkers(const ScopedWorkers&) = delete;
  ScopedWorkers& operator=(const ScopedWorkers&) = delete;

 private:
  unsigned previous_;
};

// Runs task(i) for every i in [0, count), on up to Workers() threads, the caller's among them;
// pieces are taken in ascending order as threads come free. Returns when every piece has run.
// When pieces throw, the exception of the lowest-numbered one is rethrown after all have run.
void For(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace parallel
