#include "open_workbook.h"

#include <array>
#include <string>

#include "biff_reader.h"
#include "compound_file.h"
#include "ods_reader.h"
#include "ooxml_reader.h"
#include "zip_archive.h"

namespace xls {

using biff::ReadFirstWorksheet;
using cells::Sheet;
using container::ByteSource;
using container::CompoundFile;
using container::ErrorCode;
using container::Fail;
using container::HasCompoundFileSignature;
using container::HasZipSignature;
using container::ReadOptions;
using container::Status;
using container::ZipArchive;
using container::ZipEntry;
using ods::kOdsMediaType;
using ods::ReadOdsWorkbook;
using ooxml::FindOfficeDocument;
using ooxml::ReadOoxmlWorkbook;

namespace {

Status ReadZipWorkbook(ByteSource& source, Sheet& sheet, const ReadOptions& options,
                       cells::RowFeed* feed) {
  ZipArchive zip(source);
  if (Status s = zip.Open(); !s.ok()) return s;
  if (const ZipEntry* mimetype = zip.Find("mimetype")) {
    std::string type;
    if (Status s = zip.ReadEntry(*mimetype, 256, type); !s.ok()) return s;
    if (type == kOdsMediaType) return ReadOdsWorkbook(zip, sheet, options, feed);
    return Fail(ErrorCode::NotWorkbook, "файл OpenDocument типа " + type);
  }
  std::string workbook;
  if (Status s = FindOfficeDocument(zip, workbook); !s.ok()) return s;
  if (workbook.empty()) {
    // Some writers leave the OpenDocument media type out.
    if (zip.Find("content.xml")) return ReadOdsWorkbook(zip, sheet, options, feed);
    return Fail(ErrorCode::NotWorkbook, "архив ZIP без книги");
  }
  if (workbook.ends_with(".bin")) return Fail(ErrorCode::Binary);
  return ReadOoxmlWorkbook(zip, workbook, sheet, options, feed);
}

}  // namespace

Status ReadWorkbook(ByteSource& source, Sheet& sheet, const ReadOptions& options,
                    cells::RowFeed* feed) {
  std::array<std::uint8_t, 8> head{};
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), source.Size()));
  if (!source.ReadAt(0, std::span(head.data(), n)))
    return Fail(ErrorCode::FileOpen, "ошибка чтения");
  const auto got = std::span<const std::uint8_t>(head.data(), n);
  if (HasZipSignature(got)) return ReadZipWorkbook(source, sheet, options, feed);
  if (HasCompoundFileSignature(got)) {
    // Opened once, for both the look for a password-protected Excel 2007+ workbook and the read.
    CompoundFile file(source);
    if (Status s = file.Open(); !s.ok()) return s;
    if (file.FindRootStream(u"EncryptedPackage") >= 0)
      return Fail(ErrorCode::Encrypted, "книга Excel 2007+");
    return ReadFirstWorksheet(file, sheet, options, feed);
  }
  return ReadFirstWorksheet(source, sheet, options, feed);
}

}  // namespace xls
