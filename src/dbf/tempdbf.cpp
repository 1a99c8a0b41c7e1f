#include "tempdbf.h"

#include <array>
#include <string_view>

#include "dbf_format.h"
#include "platform.h"

namespace tempdbf {
namespace {

static_assert(std::size(kFields) == kFieldCount);

constexpr std::uint8_t kUpdated[3] = {108, 8, 13};  // 2008-08-13
constexpr std::uint8_t kLanguageDriver = 0x57;

constexpr void Put16(std::array<std::uint8_t, kSize>& b, std::size_t at, std::size_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr std::array<std::uint8_t, kSize> Build() {
  std::array<std::uint8_t, kSize> b{};
  b[dbf::kOffVersion] = dbf::kVersionNoMemo;
  for (int i = 0; i < 3; ++i) b[dbf::kOffUpdateDate + i] = kUpdated[i];
  // Record count (offset 4) stays 0.
  Put16(b, dbf::kOffHeaderLength, kHeaderLength);
  std::size_t record = 1;
  for (const TemplateField& f : kFields) record += f.length;
  Put16(b, dbf::kOffRecordLength, record);
  b[dbf::kOffLanguageDriver] = kLanguageDriver;
  std::size_t at = dbf::kHeaderSize;
  for (const TemplateField& f : kFields) {
    for (std::size_t i = 0; i < f.name.size(); ++i) b[at + dbf::kDescName + i] = f.name[i];
    b[at + dbf::kDescType] = static_cast<std::uint8_t>(f.type);
    b[at + dbf::kDescLength] = f.length;
    at += dbf::kDescriptorSize;
  }
  b[at] = dbf::kDescriptorsEnd;
  b[at + 1] = dbf::kEndOfFile;
  // The last two bytes stay 0.
  return b;
}

constexpr std::array<std::uint8_t, kSize> kBytes = Build();
static_assert(kBytes[dbf::kOffRecordLength] + 256 * kBytes[dbf::kOffRecordLength + 1] ==
              kRecordLength);
static_assert(kBytes[kHeaderLength - 1] == dbf::kDescriptorsEnd);

}  // namespace

std::span<const std::uint8_t> Table() {
  return kBytes;
}

std::span<const std::uint8_t> Bytes() {
  // Where executables carry resources the template is one; it stays mapped as long as the
  // module, so it is looked up once.
  static const std::span<const std::uint8_t> bytes = platform::kEmbedsResources
                                                         ? platform::EmbeddedResource("TEMPDBF")
                                                         : std::span<const std::uint8_t>(kBytes);
  return bytes;
}

}  // namespace tempdbf
