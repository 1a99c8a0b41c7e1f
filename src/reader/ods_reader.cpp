/*
 * Reads the first table of an OpenDocument spreadsheet's content.xml into a Sheet. ReadOdsWorkbook
 * finds that part, opens it to be inflated ahead of parsing, wraps it in an XmlReader and runs one
 * ContentReader. The reader walks down to the first table:table, then through each table-row, each
 * cell and the cell's paragraphs, placing values straight into the sheet; texts are interned into
 * the sheet's own text table. Limits are enforced as rows are read: 256 columns, Sheet::kMaxRows
 * rows and 2^24 cells unfolded from repeats. Every failure comes back as a Status, and the sheet
 * is finished only on success.
 */
#include "ods_reader.h"

#include <algorithm>
#include <string>

#include "cell_values.h"
#include "prefetch_input.h"
#include "text_interner.h"
#include "xml_reader.h"

namespace xls {
namespace {

// Each Ns value is a position in the URI list that ReadOdsWorkbook hands to XmlReader, so the enum
// and that list must stay in the same order.
enum Ns { kOffice, kTable, kText, kCalcExt };
constexpr std::string_view kOfficeUri = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTableUri = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kTextUri = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kCalcExtUri =
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";
constexpr std::uint32_t kMaxColumns = 256;  // what the sheet keeps, as the older format holds
// Repeated cells with values are stored once per place: a bound on how many a file may
// unfold into, so that a small file cannot demand gigabytes.
constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 24;
constexpr std::string_view kContent = "content.xml";

// One cell's value as read, before it is placed (perhaps many times over).
struct CellValue {
  // Number serves float and percentage cells, and Date serves both date and time cells; `number`
  // also carries a boolean as 0 or 1, `text` is an index interned into the sheet's text table, and
  // `error` is the code ErrorCodeFromName gives.
  enum class Kind { None, Number, Currency, Date, Text, Bool, Error } kind = Kind::None;
  double number = 0;
  std::uint32_t text = 0;
  std::uint8_t error = 0;
};

class ContentReader {
 public:
  ContentReader(XmlReader& xml, Sheet& sheet) : xml_(xml), sheet_(sheet) {}

  // A document with no table:table reaches Eof and yields Ok with nothing placed.
  Status Run() {
    // Down to the first table of the spreadsheet body.
    while (true) {
      if (Status s = xml_.Next(); !s.ok()) return s;
      if (xml_.Kind() == XmlReader::Token::Eof) return Status::Ok();
      if (xml_.Kind() == XmlReader::Token::Start && xml_.Ns() == kTable && xml_.Local() == "table")
        return ReadTable();
    }
  }

 private:
  Status Damaged(const std::string& what) const {
    return Fail(ErrorCode::BadWorkbook, std::string(kContent) + ": " + what);
  }

  // An absent, unparsable or below-1 count reads as 1, a fraction is truncated ("2.7" gives 2),
  // and counts above a billion are held at 1000000000.
  std::uint32_t Repeat(std::string_view attr) {
    const auto v = xml_.Attr(kTable, attr);
    if (!v) return 1;
    const auto n = ParseNumber(*v);
    if (!n || *n < 1) return 1;
    return *n > 1e9 ? 1000000000u : static_cast<std::uint32_t>(*n);
  }

  // Rows sit in the table directly or in row groups and header or plain row blocks.
  Status ReadTable() {
    const int depth = xml_.Depth();
    while (true) {
      if (Status s = xml_.Next(); !s.ok()) return s;
      if (xml_.Kind() == XmlReader::Token::End && xml_.Depth() == depth) return Status::Ok();
      // An early end of the document inside the table counts as the table's end rather than as
      // damage, unlike an end inside a row or a cell.
      if (xml_.Kind() == XmlReader::Token::Eof) return Status::Ok();
      if (xml_.Kind() != XmlReader::Token::Start) continue;
      if (xml_.Ns() == kTable && xml_.Local() == "table-row") {
        if (Status s = ReadRow(); !s.ok()) return s;
      } else if (xml_.Ns() == kTable &&
                 (xml_.Local() == "table-row-group" || xml_.Local() == "table-header-rows" ||
                  xml_.Local() == "table-rows")) {
        continue;  // their rows follow as children
      } else if (Status s = xml_.Skip(); !s.ok()) {
        return s;
      }
    }
  }

  Status ReadRow() {
    const std::uint32_t repeat = Repeat("number-rows-repeated");
    const int depth = xml_.Depth();
    std::uint32_t col = 0;  // 0-based, of the next cell
    row_cells_.clear();
    while (true) {
      if (Status s = xml_.Next(); !s.ok()) return s;
      if (xml_.Kind() == XmlReader::Token::End && xml_.Depth() == depth) break;
      if (xml_.Kind() == XmlReader::Token::Eof) return Damaged("the document ends inside a row");
      if (xml_.Kind() != XmlReader::Token::Start) continue;
      const bool covered = xml_.Ns() == kTable && xml_.Local() == "covered-table-cell";
      if (!(xml_.Ns() == kTable && (xml_.Local() == "table-cell" || covered))) {
        if (Status s = xml_.Skip(); !s.ok()) return s;
        continue;
      }
      const std::uint32_t cols = Repeat("number-columns-repeated");
      CellValue v;
      if (Status s = ReadCell(v); !s.ok()) return s;
      // Covered cells still advance the column, but their values are never placed. Columns past
      // 256 are dropped: a value at col 250 with cols 10 gives places 250 to 255, and col becomes
      // 256, so every later cell in the row is dropped.
      if (!covered && v.kind != CellValue::Kind::None) {
        for (std::uint32_t k = 0; k < cols && col + k < kMaxColumns; ++k)
          row_cells_.push_back({col + k, v});
      }
      col = cols > kMaxColumns ? kMaxColumns : std::min(col + cols, kMaxColumns);
    }
    // Only a row that holds values is refused for running past Sheet::kMaxRows; empty rows may
    // repeat beyond it, since they place nothing.
    if (!row_cells_.empty() && repeat > Sheet::kMaxRows - std::min(row_, Sheet::kMaxRows))
      return Fail(ErrorCode::TooLarge, "values past row " + std::to_string(Sheet::kMaxRows));
    if (!row_cells_.empty()) {
      // Counted before any is placed: a hostile file is refused at once.
      const std::uint32_t rows =
          std::min(repeat, Sheet::kMaxRows - std::min(row_, Sheet::kMaxRows));
      // A row with 4 values and number-rows-repeated="1000" adds 4000 here; the running total over
      // the table is held against kMaxCells.
      cells_ += std::uint64_t{rows} * row_cells_.size();
      if (cells_ > kMaxCells)
        return Fail(ErrorCode::TooLarge, "repeated rows unfold into too many cells");
      for (std::uint32_t k = 0; k < rows; ++k)
        for (const auto& [c, v] : row_cells_) Place(row_ + k, c, v);
    }
    // Saturating at kMaxRows keeps row_ within range, so `kMaxRows - row_` above never underflows,
    // and huge empty repeats at a table's foot cost nothing.
    row_ = repeat > Sheet::kMaxRows - row_ ? Sheet::kMaxRows : row_ + repeat;
    return Status::Ok();
  }

  void Place(std::uint32_t row, std::uint32_t col, const CellValue& v) {
    // col is always below kMaxColumns (256), so narrowing it to a byte loses nothing.
    const auto c = static_cast<std::uint8_t>(col);
    switch (v.kind) {
      case CellValue::Kind::None:
        break;
      case CellValue::Kind::Number:
        sheet_.AddNumber(row, c, CellKind::Number, v.number);
        break;
      case CellValue::Kind::Currency:
        AddNumberCell(sheet_, row, c, NumberKind::Currency, v.number, false);
        break;
      case CellValue::Kind::Date:
        AddNumberCell(sheet_, row, c, NumberKind::Date, v.number, false);
        break;
      case CellValue::Kind::Text:
        // v.text is already an index into sheet_.Texts(), interned by AddText.
        sheet_.AddText(row, c, v.text);
        break;
      case CellValue::Kind::Bool:
        sheet_.AddBool(row, c, v.number != 0);
        break;
      case CellValue::Kind::Error:
        sheet_.AddError(row, c, v.error);
        break;
    }
  }

  // The cell's paragraphs, joined with line feeds as the spreadsheet joins them; spaces (s),
  // tabs and line breaks as the characters they stand for; annotations left out. Ends after
  // the cell's End.
  Status ReadParagraphs(std::string& out, bool& any) {
    // Called while the cell's Start is current, so this is the cell's depth, and the cell's End
    // finishes the read.
    const int depth = xml_.Depth();
    int paragraph_depth = 0;
    while (true) {
      if (Status s = xml_.Next(); !s.ok()) return s;
      switch (xml_.Kind()) {
        case XmlReader::Token::Start:
          if (xml_.Ns() == kOffice && xml_.Local() == "annotation") {
            if (Status s = xml_.Skip(); !s.ok()) return s;
          } else if (paragraph_depth == 0 && xml_.Ns() == kText &&
                     (xml_.Local() == "p" || xml_.Local() == "h")) {
            // Only paragraphs not nested in another paragraph open one, and each after the first
            // is preceded by a line feed; text outside any paragraph is ignored.
            if (any) out += '\n';
            any = true;
            paragraph_depth = xml_.Depth();
          } else if (paragraph_depth > 0 && xml_.Ns() == kText && xml_.Local() == "s") {
            const auto c = xml_.Attr(kText, "c");
            const auto n = c ? ParseNumber(*c) : std::nullopt;
            // For example, text:c="3" appends three spaces; a missing or bad count gives one, and
            // counts are held at 65536.
            const std::size_t count =
                n && *n >= 1 ? static_cast<std::size_t>(std::min(*n, 65536.0)) : 1;
            out.append(count, ' ');
          } else if (paragraph_depth > 0 && xml_.Ns() == kText && xml_.Local() == "tab") {
            out += '\t';
          } else if (paragraph_depth > 0 && xml_.Ns() == kText && xml_.Local() == "line-break") {
            out += '\n';
          } else if (paragraph_depth > 0 && xml_.Ns() == kText && xml_.Local() == "note") {
            if (Status s = xml_.Skip(); !s.ok()) return s;
          }
          break;
        case XmlReader::Token::End:
          if (xml_.Depth() == depth) return Status::Ok();
          if (xml_.Depth() == paragraph_depth) paragraph_depth = 0;
          break;
        case XmlReader::Token::Text:
          if (paragraph_depth > 0) out += xml_.Text();
          break;
        case XmlReader::Token::Eof:
          return Damaged("the document ends inside a cell");
      }
    }
  }

  std::uint32_t AddText(std::string_view utf8, Status& status) {
    wide_.clear();
    // On bad UTF-8 the status is set, and the 0 returned is not a text index; ReadCell checks the
    // status before using it.
    if (!AppendUtf8(utf8, wide_)) {
      status = Damaged("text that is not UTF-8");
      return 0;
    }
    return interned_.Add(wide_);
  }

  Status ReadCell(CellValue& v) {
    std::string type, value, calc_type, string_value;
    bool has_string_value = false;
    // Attributes are taken while the cell's Start is still current, before ReadParagraphs moves
    // past it.
    if (const auto a = xml_.Attr(kOffice, "value-type")) type = *a;
    if (const auto a = xml_.Attr(kCalcExt, "value-type")) calc_type = *a;
    if (type == "float" || type == "percentage" || type == "currency") {
      if (const auto a = xml_.Attr(kOffice, "value")) value = *a;
    } else if (type == "date") {
      if (const auto a = xml_.Attr(kOffice, "date-value")) value = *a;
    } else if (type == "time") {
      if (const auto a = xml_.Attr(kOffice, "time-value")) value = *a;
    } else if (type == "boolean") {
      if (const auto a = xml_.Attr(kOffice, "boolean-value")) value = *a;
    } else if (type == "string") {
      if (const auto a = xml_.Attr(kOffice, "string-value")) {
        string_value = *a;
        has_string_value = true;
      }
    }
    text_.clear();
    bool any_paragraph = false;
    if (Status s = ReadParagraphs(text_, any_paragraph); !s.ok()) return s;

    // An error name in the paragraphs wins over any office value type; a name ErrorCodeFromName
    // does not know falls through to the type handling below.
    if (calc_type == "error") {
      if (const auto code = ErrorCodeFromName(text_)) {
        v.kind = CellValue::Kind::Error;
        v.error = *code;
        return Status::Ok();
      }
    }
    if (type == "float" || type == "percentage" || type == "currency") {
      const auto n = ParseNumber(value);
      if (!n) return Damaged("a number cell holds \"" + value.substr(0, 40) + "\"");
      v.kind = type == "currency" ? CellValue::Kind::Currency : CellValue::Kind::Number;
      v.number = *n;
    } else if (type == "date") {
      const auto n = ParseIsoDate(value);
      if (!n) return Damaged("a damaged date " + value.substr(0, 40));
      v.kind = CellValue::Kind::Date;
      v.number = *n;
    } else if (type == "time") {
      const auto n = ParseIsoDuration(value);
      if (!n) return Damaged("a damaged time " + value.substr(0, 40));
      v.kind = CellValue::Kind::Date;
      v.number = *n;
    } else if (type == "boolean") {
      v.kind = CellValue::Kind::Bool;
      // Any other value, a missing one included, is false.
      v.number = (value == "true" || value == "1") ? 1 : 0;
    } else if (type == "string" || (type.empty() && any_paragraph)) {
      Status status;
      v.text = AddText(has_string_value ? string_value : text_, status);
      if (!status.ok()) return status;
      v.kind = CellValue::Kind::Text;
    }
    return Status::Ok();
  }

  XmlReader& xml_;
  Sheet& sheet_;
  std::uint32_t row_ = 0;  // 0-based, of the next row
  std::uint64_t cells_ = 0;
  std::vector<std::pair<std::uint32_t, CellValue>> row_cells_;
  std::string text_;
  std::u16string wide_;
  // Declared after sheet_ because its initializer reads sheet_.Texts(), and members are
  // initialized in declaration order.
  TextInterner interned_{sheet_.Texts()};
};

}  // namespace

Status ReadOdsWorkbook(ZipArchive& zip, Sheet& sheet) {
  const ZipEntry* e = zip.Find(kContent);
  if (!e) return Fail(ErrorCode::BadWorkbook, "content.xml is missing");
  std::unique_ptr<ChunkInput> in;
  // Inflated ahead while it is parsed: a large register's content is 150 MB.
  if (Status s = OpenEntryAhead(zip, *e, in); !s.ok()) return s;
  // The URIs are listed in the order of the Ns enum, whose values xml_.Ns() is compared against.
  XmlReader xml(*in, std::string(kContent), {kOfficeUri, kTableUri, kTextUri, kCalcExtUri});
  ContentReader reader(xml, sheet);
  if (Status s = reader.Run(); !s.ok()) return s;
  // Reached only when the whole reading succeeded; on any failure the sheet is left unfinished.
  sheet.Finish();
  return Status::Ok();
}

}  // namespace xls
