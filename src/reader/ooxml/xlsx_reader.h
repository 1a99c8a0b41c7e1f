// The .xlsx reader behind ReadOoxmlWorkbook, in two files: the package, the workbook, its styles
// and shared strings (ooxml_reader.cpp), and the worksheet's cells (xlsx_cells.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cell_values.h"
#include "number_format.h"
#include "prefetch_input.h"
#include "text_interner.h"
#include "xml_pieces.h"
#include "xml_reader.h"

#include "ooxml_reader.h"

namespace xls::ooxml {

using cells::NumberKind;
using cells::ParseNumber;
using cells::Sheet;
using cells::TextInterner;
using cells::TextTable;
using container::ChunkInput;
using container::ErrorCode;
using container::Fail;
using container::OpenEntryAhead;
using container::ReadOptions;
using container::Status;
using container::ZipArchive;
using container::ZipEntry;
using xml::OpenLargePart;
using xml::WorthPieces;
using xml::XmlReader;

// Both editions of each namespace: transitional, then strict.
enum Ns { kMain, kMainStrict, kRel, kRelStrict, kPackageRel };
constexpr std::string_view kMainUri = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kMainStrictUri = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kRelUri =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kRelStrictUri =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view kPackageRelUri =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kMainUris[] = {kMainUri, kMainStrictUri};
constexpr unsigned kMaxColumns = 256;  // what the sheet keeps, as the older format holds

struct Relationship {
  std::string type;    // its last path segment: "worksheet", "sharedStrings", ...
  std::string target;  // the part, resolved against the source part's folder
};

// The XML a cell takes in its usual form (<c r="A1"><v>1</v></c>) and a shared string at the
// least (<si><t></t></si>): room reserved by these is seldom outgrown, and what of it is never
// written takes no memory.
constexpr std::uint64_t kMinCellBytes = 20;
constexpr std::uint64_t kMinStringBytes = 16;
constexpr std::uint32_t kOwnText = Sheet::kOwnText;

inline bool IsMain(int ns) {
  return ns == kMain || ns == kMainStrict;
}

// "xl/worksheets/../media/x" → "xl/media/x"; a leading '/' is the package root.
std::string ResolvePart(const std::string& base_folder, std::string_view target);

std::string FolderOf(const std::string& part);

Status OpenPart(ZipArchive& zip, const std::string& part, std::unique_ptr<ChunkInput>& in,
                bool& present);

// The relationships of `part` by id; none when it has no relationships part.
Status ReadRelationships(ZipArchive& zip, const std::string& part,
                         std::unordered_map<std::string, Relationship>& out);

// Office Open XML escapes characters XML cannot carry as _xHHHH_ (and a literal "_x" as
// _x005F_x).
void Unescape(std::u16string& s);

class XlsxReader {
 public:
  XlsxReader(ZipArchive& zip, Sheet& sheet, const ReadOptions& options, cells::RowFeed* feed)
      : zip_(zip), sheet_(sheet), options_(options), feed_(feed) {}

  Status Run(const std::string& workbook_part);

 private:
  Status Damaged(const std::string& part, const std::string& what) const {
    return Fail(ErrorCode::BadWorkbook, part + ": " + what);
  }

  bool Large(const std::string& part) const {
    const ZipEntry* e = zip_.Find(part);
    return e && WorthPieces(e->size, options_);
  }

  // Waits for the shared strings read beside the worksheet, if they are; their failure.
  Status StringsFailure();

  Status ReadWorkbookPart(const std::string& part,
                          const std::unordered_map<std::string, Relationship>& rels,
                          std::string& sheet_part);

  Status ReadStyles(const std::string& part);

  // The text of a rich or plain string element (si, is): its t, and the t of its runs;
  // phonetic runs (rPh) are left out. Ends after the element's End.
  Status ReadRichText(XmlReader& xml, std::string& utf8);

  Status ToText(const std::string& part, std::string_view utf8, std::u16string& out);

  // The strings of a shared strings part, or of one piece of it, to the reader's Eof.
  Status ReadStrings(const std::string& part, XmlReader& xml, TextTable& texts,
                     std::uint32_t& count);

  Status ReadSharedStrings(const std::string& part);

  // "BC12" → column 55, row 12 (1-based); false when it is no cell reference.
  static bool ParseRef(std::string_view ref, std::uint32_t& col, std::uint32_t& row);

  // Where the reading of a worksheet stands: the row and column of the last cell, which a row
  // or cell without a reference counts on. A piece read apart begins without them.
  struct SheetPlace {
    std::uint32_t row = 0;  // 1-based, of the current or last row
    std::uint32_t col = 0;  // 1-based, of the last cell
    bool known = true;
    // One more than the largest shared string number a cell gave, while the strings are read
    // beside the worksheet.
    std::uint64_t strings_needed = 0;
  };

  // Moves `at` to a cell: to its reference r, or the next column when it has none.
  Status PlaceCell(const std::string& part, std::optional<std::string_view> r, SheetPlace& at);

  // The cell format number of a cell's s; 0 when absent or damaged.
  static std::uint32_t StyleOf(std::optional<std::string_view> s) {
    if (!s) return 0;
    const auto n = AnyNumber(*s);
    return n && *n >= 0 && *n < 1e9 ? static_cast<std::uint32_t>(*n) : 0;
  }

  // A row's start: its number, or the one after the last; its columns are counted anew.
  Status StartRow(const std::string& part, XmlReader& xml, SheetPlace& at);

  // The cells of a worksheet, or of one piece of it, to the reader's Eof: into the sheet, or
  // a piece's own, the texts of the worksheet's own through `own_text(row, col, text)`.
  template <typename OwnText>
  Status ReadCells(const std::string& part, XmlReader& xml, Sheet& cells, OwnText own_text,
                   SheetPlace& at);

  Status ReadWorksheet(const std::string& part);
  // Joins a piece of the worksheet read apart, whose reading ended at `at`, to the sheet and
  // hands the rows it completes to the feed (cells::FeedPiece, which throws when it does not go
  // on after the pieces before it); false when it does not fit the shared strings (read `beside`
  // it, from number `first` on) or brings too many texts.
  bool Feed(Sheet& cells, const SheetPlace& at, bool beside, std::uint32_t first);

  // A cell's t, told apart by its length and first byte before any comparison.
  enum class CellType { Number, Shared, Str, Bool, Error, Date, Inline, Unknown };
  static CellType TypeOf(std::string_view t) {
    if (t.size() == 1) {
      switch (t[0]) {
        case 'n':
          return CellType::Number;
        case 's':
          return CellType::Shared;
        case 'b':
          return CellType::Bool;
        case 'e':
          return CellType::Error;
        case 'd':
          return CellType::Date;
        default:
          return CellType::Unknown;
      }
    }
    if (t == "str") return CellType::Str;
    if (t == "inlineStr") return CellType::Inline;
    return CellType::Unknown;
  }

  // Most values are a few digits (a shared string's number, a year): those, taken at once, as
  // ParseNumber takes them; nothing for anything else.
  static std::optional<double> WholeNumber(std::string_view v) {
    if (v.empty() || v.size() > 9) return std::nullopt;
    std::uint32_t n = 0;
    for (const char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<double>(n);
  }
  static std::optional<double> AnyNumber(std::string_view v) {
    const auto n = WholeNumber(v);
    return n ? n : ParseNumber(v);
  }

  // `inline16`, when given, is the inline string already in UTF-16, in place of `inline_text`.
  template <typename OwnText>
  Status AddCell(const std::string& part, Sheet& cells, OwnText& own_text, SheetPlace& at,
                 std::uint32_t row, std::uint8_t col, std::uint32_t xf, std::string_view type,
                 bool has_value, bool has_inline, std::string_view value,
                 std::string_view inline_text, const std::u16string_view* inline16,
                 std::u16string& text);

  ZipArchive& zip_;
  Sheet& sheet_;
  const ReadOptions& options_;
  cells::RowFeed* const feed_;  // may be null
  bool date1904_ = false;
  std::vector<NumberKind> xf_kinds_;
  std::uint32_t sst_first_ = 0;
  std::uint32_t sst_count_ = 0;
  // Shared strings read beside the worksheet: their outcome, whether they are being read, and
  // the number their first one gets. The worksheet's threads read the flag while the joining
  // thread clears it once the strings are in: seeing it cleared, they see sst_first_ and
  // sst_count_ as the strings' thread left them.
  std::shared_future<Status> strings_;
  Status strings_status_;
  std::atomic<bool> strings_pending_ = false;
  std::uint32_t strings_first_ = 0;
  TextInterner interned_{sheet_.Texts()};
};

}  // namespace xls::ooxml
