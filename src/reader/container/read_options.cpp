/*
 * Adds one to a shared reading counter atomically, so readings on several threads may share one
 * ReadStatistics.
 */
#include "read_options.h"

#include <atomic>

namespace xls {

void CountPieces(const ReadOptions& options, bool joined) {
  if (ReadStatistics* s = options.statistics)
    std::atomic_ref(joined ? s->joined : s->read_again).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace xls
