/*
 * A producer thread fills blocks from the wrapped input and queues them, and Read and Append take
 * bytes from the front block on the caller's thread. One mutex guards the queue, the spare buffers
 * and stop_. One condition variable wakes both sides: the producer while kBlocks blocks are
 * waiting, the consumer while none are. An empty block ends the stream.
 */
#include "prefetch_input.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace xls::container {

// thread_ is the last member, so every other member exists before Produce starts.
PrefetchInput::PrefetchInput(std::unique_ptr<ChunkInput> source)
    : source_(std::move(source)), thread_([this] { Produce(); }) {}

// A producer waiting for room sees stop_ and returns without queueing; a read already inside
// source_ finishes first.
PrefetchInput::~PrefetchInput() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PrefetchInput::Produce() {
  while (true) {
    Block block;
    {
      const std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        block.bytes.swap(spare_.back());
        spare_.pop_back();
      }
    }
    try {
      block.bytes.resize(kBlock);
      std::size_t filled = 0;
      while (filled < kBlock) {
        std::size_t got = 0;
        block.status = source_->Read(std::span(block.bytes.data() + filled, kBlock - filled), got);
        if (!block.status.ok() || got == 0) break;
        filled += got;
      }
      block.bytes.resize(filled);
    } catch (const std::exception& e) {
      block.bytes.clear();
      block.status = FailFrom(e);
    }
    // A short block holds the last bytes; the end (or the failure) follows it on its own.
    const bool last = block.bytes.empty();
    const bool short_block = block.bytes.size() < kBlock;
    Status after = block.status;
    if (!last) block.status = Status::Ok();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || ready_.size() < kBlocks; });
    if (stop_) return;
    ready_.push_back(std::move(block));
    if (!last && short_block) ready_.push_back(Block{{}, std::move(after)});
    lock.unlock();
    changed_.notify_all();
    // Once the end block is queued, nothing is left to read, and the thread exits.
    if (last || short_block) return;
  }
}

template <typename Copy>
Status PrefetchInput::Take(std::size_t want, std::size_t& got, Copy copy) {
  got = 0;
  while (got < want && !done_) {
    if (used_ == current_.bytes.size()) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !ready_.empty(); });
      // The finished buffer becomes a spare only if it holds a full block's capacity and fewer
      // than kBlocks spares are kept.
      if (current_.bytes.capacity() >= kBlock && spare_.size() < kBlocks)
        spare_.push_back(std::move(current_.bytes));
      current_ = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      changed_.notify_all();
      used_ = 0;
      if (current_.bytes.empty()) {
        done_ = true;
        break;
      }
    }
    const std::size_t n = std::min(want - got, current_.bytes.size() - used_);
    copy(current_.bytes.data() + used_, n);
    used_ += n;
    got += n;
  }
  // The bytes before a failure go out first; the failure comes with the next call.
  if (got == 0 && done_) return current_.status;
  return Status::Ok();
}

Status PrefetchInput::Read(std::span<std::uint8_t> out, std::size_t& got) {
  // Take adds n to got only after copy returns, so got here marks where this run starts in out.
  return Take(out.size(), got, [&out, &got](const std::uint8_t* bytes, std::size_t n) {
    std::memcpy(out.data() + got, bytes, n);
  });
}

Status PrefetchInput::Append(std::string& out, std::size_t want, std::size_t& got) {
  return Take(want, got, [&out](const std::uint8_t* bytes, std::size_t n) {
    out.append(reinterpret_cast<const char*>(bytes), n);
  });
}

Status OpenEntryAhead(ZipArchive& zip, const ZipEntry& entry, std::unique_ptr<ChunkInput>& out,
                      std::uint64_t limit) {
  // Entries under 1 MiB keep the plain reader.
  constexpr std::uint64_t kAheadFrom = 1 << 20;
  if (Status s = zip.OpenEntry(entry, out, limit); !s.ok()) return s;
  if (entry.size >= kAheadFrom) out = std::make_unique<PrefetchInput>(std::move(out));
  return Status::Ok();
}

}  // namespace xls::container
