// Pieces built on threads kept from one hand-over to the next and used in order on a thread of
// its own: a producer that hands its work over in batches (rows as a workbook is read) builds
// each batch's pieces while the pieces of the batches before it are still being used.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parallel {

class OrderedStream {
 public:
  // Built pieces wait in `slots` slots (piece n in slot n % slots) until use(slot) has run for
  // them, in the order they were handed over; use returning false ends the stream. Of `threads`
  // started at the first hand-over, one uses the pieces and the others build beside the caller
  // of Build; with none, the caller builds and uses each piece in turn.
  OrderedStream(unsigned threads, std::size_t slots, std::function<bool(std::size_t)> use);
  // Finishes, dropping an exception of use.
  ~OrderedStream();
  OrderedStream(const OrderedStream&) = delete;
  OrderedStream& operator=(const OrderedStream&) = delete;

  // Hands over `count` more pieces and builds them with build(k, slot), k in [0, count), on the
  // helpers and the caller's thread; returns once none of them is being built any more, so that
  // what they read may then change. False when the stream has ended: the pieces not yet built
  // are then not built. An exception of build ends the stream and is rethrown here once the
  // other builds have stopped. Without threads to be had, the caller builds and uses alone.
  bool Build(std::size_t count, const std::function<void(std::size_t, std::size_t)>& build);

  // Waits until every piece built has been used (or the stream ended) and stops the threads.
  // Rethrows an exception of use; otherwise false when use ended the stream. Idempotent.
  bool Finish();

 private:
  bool MayBuild() const { return !ended_ && next_ < batchEnd_ && next_ < used_ + slots_; }
  // Builds the next piece handed over, with the lock held on entry and on return.
  void BuildOne(std::unique_lock<std::mutex>& lock);
  // The caller builds and uses the pieces alone.
  bool BuildHere(std::size_t count, const std::function<void(std::size_t, std::size_t)>& build);
  void Help();
  void UseInOrder();
  void Start();

  const unsigned threadsWanted_;
  const std::size_t slots_;
  const std::function<bool(std::size_t)> use_;
  std::mutex mutex_;
  // Every change of the state below: few threads wait on it, each for its own condition.
  std::condition_variable changed_;
  std::vector<char> ready_;   // by slot: built and not yet used
  std::size_t next_ = 0;      // the piece to build next
  std::size_t batchEnd_ = 0;  // one past the last piece handed over
  std::size_t batchBase_ = 0;
  std::size_t building_ = 0;  // builds under way
  std::size_t used_ = 0;      // pieces used so far
  const std::function<void(std::size_t, std::size_t)>* build_ = nullptr;
  bool ended_ = false;  // no piece is built or used any more
  bool endedByUse_ = false;
  bool stopping_ = false;  // Finish: use what is built, then stop
  std::exception_ptr buildError_, useError_;
  bool started_ = false;
  bool threaded_ = false;  // a thread uses the pieces
  std::vector<std::thread> helpers_;
  std::thread user_;
};

}  // namespace parallel
