// Reads another input ahead on a thread of its own, so that inflating a large part overlaps
// with parsing it. A few blocks at most wait unread; a failure reaches the reader in its
// place, after the bytes that came before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zip_archive.h"

namespace xls::container {

class PrefetchInput final : public ChunkInput {
 public:
  explicit PrefetchInput(std::unique_ptr<ChunkInput> source);
  ~PrefetchInput() override;
  PrefetchInput(const PrefetchInput&) = delete;
  PrefetchInput& operator=(const PrefetchInput&) = delete;

  Status Read(std::span<std::uint8_t> out, std::size_t& got) override;
  Status Append(std::string& out, std::size_t want, std::size_t& got) override;

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kBlocks = 4;  // waiting at most
  struct Block {
    std::vector<std::uint8_t> bytes;  // empty: the end, or the failure in `status`
    Status status;
  };

  void Produce();
  // Up to `want` bytes of the blocks, each run of them given to copy(bytes, size).
  template <typename Copy>
  Status Take(std::size_t want, std::size_t& got, Copy copy);

  std::unique_ptr<ChunkInput> source_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> ready_;
  // Blocks read, for the next ones to fill: new memory costs a page fault a page at first touch.
  std::vector<std::vector<std::uint8_t>> spare_;
  bool stop_ = false;
  Block current_;
  std::size_t used_ = 0;  // of current_
  bool done_ = false;     // current_ is the end: its status is the outcome
  std::thread thread_;
};

// A reader over the entry, inflated ahead on a thread of its own when the entry is large enough
// (a worksheet, the shared strings, OpenDocument content) for that to pay; `limit` as for
// ZipArchive::OpenEntry.
Status OpenEntryAhead(ZipArchive& zip, const ZipEntry& entry, std::unique_ptr<ChunkInput>& out,
                      std::uint64_t limit = ZipArchive::kStreamedPart);

}  // namespace xls::container
