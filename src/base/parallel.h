// Splitting work across the machine's cores: a task run for each of a number of pieces, on a few
// threads started for the call. Enough for work that is split a handful of times per run; no
// pool outlives the call (work handed over again and again: ordered_stream.h).
#pragma once

#include <cstddef>
#include <functional>

namespace parallel {

// Threads worth using for work that splits: the cores the machine reports, between 1 and 8
// (a conversion gains nothing beyond that).
unsigned Workers();

// `workers` as a caller asked for them: 0 stands for Workers().
inline unsigned WorkersOr(unsigned workers) {
  return workers != 0 ? workers : Workers();
}

// Runs task(i) for every i in [0, count), on up to `workers` threads (WorkersOr), the caller's
// among them; 1 runs every piece on the caller's thread. Pieces are taken in ascending order as
// threads come free. Returns when every piece has run. When pieces throw, the exception of the
// lowest-numbered one is rethrown after all have run.
void For(unsigned workers, std::size_t count, const std::function<void(std::size_t)>& task);

// A pipeline of pieces made on several threads and used in order on one: build(i) runs for
// pieces i = 0, 1, ... on up to `workers` threads (WorkersOr), the caller's among them, and use(i)
// on the caller's thread, in ascending order, each as soon as its piece is built; no thread is
// started for a single piece. At most `window` pieces are built and not yet used at any time, so
// piece i may keep its results in slot i % window. build(i) returning false says that no piece
// after i is needed, use(i) returning false ends the pipeline; pieces not yet begun are then not
// built. An exception of build(i) is rethrown when piece i's turn to be used comes; one of use ends
// the pipeline and leaves it. Either way the call returns only when no build runs any more.
void Ordered(unsigned workers, std::size_t count, std::size_t window,
             const std::function<bool(std::size_t)>& build,
             const std::function<bool(std::size_t)>& use);

}  // namespace parallel
