// Record identifiers and field layouts of the BIFF5 (Excel 5.0/95) and BIFF8 (Excel 97-2003)
// record streams.
#pragma once

#include <cstdint>

namespace xls::biff {

// Record header: identifier (2 bytes), body length (2 bytes).
constexpr std::size_t kHeaderSize = 4;

enum RecordId : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,  // "1904"
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kWsBool = 0x0081,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kMulBlank = 0x00BE,
  kRString = 0x00D6,
  kDbCell = 0x00D7,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kExtSst = 0x00FF,
  kLabelSst = 0x00FD,
  kBlank = 0x0201,
  kRow = 0x0208,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kBof = 0x0809,
  kArray = 0x0221,
  kTable = 0x0236,
  kRk = 0x027E,
  kFormat = 0x041E,
  kShrFmla = 0x04BC,
  // BOF records of the older formats.
  kBof2 = 0x0009,
  kBof3 = 0x0209,
  kBof4 = 0x0409,
};

// BOF body: version (2), substream type (2), ...
constexpr std::size_t kBofMinSize = 4;
constexpr std::uint16_t kVersionBiff5 = 0x0500;
constexpr std::uint16_t kVersionBiff8 = 0x0600;
constexpr std::uint16_t kSubstreamGlobals = 0x0005;
constexpr std::uint16_t kSubstreamWorksheet = 0x0010;

// BOUNDSHEET body: stream position of the sheet's BOF (4), visibility (1), sheet type (1), name.
constexpr std::size_t kBoundSheetMinSize = 6;
constexpr std::size_t kBoundSheetTypeAt = 5;
constexpr std::uint8_t kSheetTypeWorksheet = 0;  // also dialog sheets, told apart by WSBOOL

// WSBOOL: the flag that marks a dialog sheet.
constexpr std::uint16_t kWsBoolDialog = 0x0010;

// XF body: font (2), number format (2), ...
constexpr std::size_t kXfFormatAt = 2;
constexpr std::size_t kXfMinSize = 4;

// Every cell record starts with row (2), column (2), XF index (2).
constexpr std::size_t kCellHeaderSize = 6;
constexpr std::size_t kNumberSize = 14;
constexpr std::size_t kRkSize = 10;
constexpr std::size_t kLabelSstSize = 10;
constexpr std::size_t kBoolErrSize = 8;
constexpr std::size_t kBoolErrValueAt = 6;
constexpr std::size_t kBoolErrIsErrorAt = 7;
// MULRK: row (2), first column (2), (XF (2), RK (4)) × n, last column (2).
constexpr std::size_t kMulRkEntrySize = 6;
constexpr std::size_t kMulRkFixedSize = 6;
// FORMULA: cell header, cached result (8), flags (2), ...
constexpr std::size_t kFormulaMinSize = 16;
constexpr std::size_t kFormulaResultAt = 6;
// A cached result whose last two bytes are FF FF is no number; its first byte says what it is.
constexpr std::uint16_t kFormulaSpecialMark = 0xFFFF;
constexpr std::uint8_t kFormulaString = 0;  // the text follows in a STRING record
constexpr std::uint8_t kFormulaBool = 1;
constexpr std::uint8_t kFormulaError = 2;
constexpr std::uint8_t kFormulaEmpty = 3;   // a zero-length text
constexpr std::size_t kFormulaValueAt = 8;  // the boolean or error byte of a special result

// BIFF8 Unicode string flags.
constexpr std::uint8_t kStrHighByte = 0x01;  // 16-bit characters, else 8-bit (Latin-1)
constexpr std::uint8_t kStrPhonetic = 0x04;
constexpr std::uint8_t kStrRichText = 0x08;
constexpr std::size_t kRichRunSize = 4;

// Worksheet limits of the format.
constexpr int kMaxRows = 65536;
constexpr int kMaxColumns = 256;

}  // namespace xls::biff
