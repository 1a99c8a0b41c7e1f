// Random-access bytes that the workbook reader reads from: a file, or memory for tests and the
// fuzzer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform.h"

namespace xls {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills `out` from `offset`; false when the range leaves the source or the read fails. Called
  // from several threads at once (parts of a package are inflated side by side).
  virtual bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Bytes the caller owns and keeps alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A regular file opened for reading only.
class FileSource final : public ByteSource {
 public:
  // `path` is a native path. On failure `error` says why (the system's text).
  bool Open(const std::string& path, std::string& error);
  std::uint64_t Size() const override { return file_.Size(); }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  platform::InputFile file_;
};

}  // namespace xls
