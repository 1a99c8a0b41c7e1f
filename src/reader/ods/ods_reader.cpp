#include "ods_reader.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cell_values.h"
#include "prefetch_input.h"
#include "row_feed.h"
#include "text_interner.h"
#include "xml_pieces.h"
#include "xml_reader.h"

namespace xls::ods {

using cells::AddNumberCell;
using cells::CellKind;
using cells::ErrorCodeFromName;
using cells::FeedPiece;
using cells::NumberKind;
using cells::ParseIsoDate;
using cells::ParseIsoDuration;
using cells::ParseNumber;
using cells::RowFeed;
using cells::Sheet;
using cells::TextInterner;
using cells::TextTable;
using cells::Unfeed;
using container::ChunkInput;
using container::ErrorCode;
using container::Fail;
using container::OpenEntryAhead;
using container::ReadOptions;
using container::Status;
using container::ZipArchive;
using container::ZipEntry;
using xml::AppendUtf8;
using xml::OpenLargePart;
using xml::XmlPieces;
using xml::XmlReader;

namespace {

enum Ns { kOffice, kTable, kText, kCalcExt };
constexpr std::string_view kOfficeUri = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTableUri = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kTextUri = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kCalcExtUri =
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";
constexpr std::uint32_t kMaxColumns = 256;  // what the sheet keeps, as the older format holds
// Repeated cells with values are stored once per place: a bound on how many more than it spells
// out a file may unfold into, so that a small file cannot demand gigabytes. The cells a file
// spells out are bounded by its size: a register of a million rows has 24 million.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Unfolding costs in proportion to the cells made, not to the file's bytes: a fuzzer's time limit
// per input measures the reader's work per byte only under a budget that fits it.
constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 18;
#else
constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 24;
#endif
constexpr std::string_view kContent = "content.xml";

// One cell's value as read, before it is placed (perhaps many times over).
struct CellValue {
  enum class Kind { None, Number, Currency, Date, Text, Bool, Error } kind = Kind::None;
  double number = 0;
  std::uint32_t text = 0;
  std::uint8_t error = 0;
};

using RowCells = std::vector<std::pair<std::uint32_t, CellValue>>;

// Reads the rows of the first table, from the document's start or from a cut between two rows
// of it, handing each row that holds values to `rows`: rows.Add(row, repeat, cells), the row
// counted from where the reading began. Texts go to `texts`.
class ContentReader {
 public:
  // Where the reading stands after Run.
  struct Place {
    std::uint64_t row = 0;    // rows passed (repeats counted), from where it began
    std::uint64_t cells = 0;  // values that repeats add to those written out
    std::uint64_t end = 0;    // one past the last row that holds values
    int table_depth = 0;      // of the first table's element, once met
    bool in_table = false;    // the reading stopped between two of its rows
    bool table_done = false;  // its end (or the document's) was met
  };

  template <typename Rows>
  ContentReader(XmlReader& xml, TextTable& texts, Rows& rows)
      : xml_(xml),
        interned_(texts),
        add_rows_([&rows](std::uint64_t row, std::uint32_t repeat, const RowCells& cells) {
          rows.Add(row, repeat, cells);
        }) {}

  // From the document's start: down to the first table of the spreadsheet body.
  Status Run() {
    while (true) {
      if (Status s = xml_.Next(); !s.ok()) return s;
      if (xml_.Kind() == XmlReader::Token::Eof) {
        place_.table_done = true;
        return Status::Ok();
      }
      if (xml_.Kind() == XmlReader::Token::Start && xml_.Ns() == kTable && xml_.Local() == "table")
        return ReadTable(xml_.Depth());
    }
  }

  // From a cut between two rows of the first table, whose element is at `table_depth`: to the
  // piece's end, noting where the table ends; what follows it is read over for well-formedness
  // only.
  Status RunPiece(int table_depth) {
    if (Status s = ReadTable(table_depth); !s.ok()) return s;
    while (xml_.Kind() != XmlReader::Token::Eof) {
      if (Status s = xml_.Next(); !s.ok()) return s;
    }
    return Status::Ok();
  }

  const Place& Where() const { return place_; }

 private:
  Status Damaged(const std::string& what) const {
    return Fail(ErrorCode::BadWorkbook, std::string(kContent) + ": " + what);
  }

  std::uint32_t Repeat(std::string_view attr) {
    const auto v = xml_.Attr(kTable, attr);
    if (!v) return 1;
    const auto n = ParseNumber(*v);
    if (!n || *n < 1) return 1;
    return *n > 1e9 ? 1000000000u : static_cast<std::uint32_t>(*n);
  }

  // Rows sit in the table directly or in row groups and header or plain row blocks.
  Status ReadTable(int depth) {
    place_.table_depth = depth;
    while (true) {
      if (Status s = xml_.Next(); !s.ok()) return s;
      if (xml_.Kind() == XmlReader::Token::End && xml_.Depth() == depth) {
        place_.table_done = true;
        return Status::Ok();
      }
      if (xml_.Kind() == XmlReader::Token::Eof) {
        // A piece that ends before the table does stands between two of its rows; the
        // document's own end closes the table.
        place_.in_table = xml_.Depth() >= depth;
        place_.table_done = !place_.in_table;
        return Status::Ok();
      }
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
    std::uint32_t col = 0;      // 0-based, of the next cell
    std::uint32_t spelled = 0;  // cells with values that the row writes out
    row_cells_.clear();
    while (true) {
      if (Status s = xml_.Next(); !s.ok()) return s;
      if (xml_.Kind() == XmlReader::Token::End && xml_.Depth() == depth) break;
      if (xml_.Kind() == XmlReader::Token::Eof) return Damaged("документ обрывается внутри строки");
      if (xml_.Kind() != XmlReader::Token::Start) continue;
      const bool covered = xml_.Ns() == kTable && xml_.Local() == "covered-table-cell";
      if (!(xml_.Ns() == kTable && (xml_.Local() == "table-cell" || covered))) {
        if (Status s = xml_.Skip(); !s.ok()) return s;
        continue;
      }
      const std::uint32_t cols = Repeat("number-columns-repeated");
      CellValue v;
      if (Status s = ReadCell(v); !s.ok()) return s;
      // A covered cell's own value is read, hidden under the merge though it is: Excel keeps
      // such a value and gives it for that cell, and so does the .xlsx reader; LibreOffice
      // keeps it too ("keep the contents of the hidden cells") and shows it again on unmerging.
      if (v.kind != CellValue::Kind::None) {
        if (col < kMaxColumns) ++spelled;
        for (std::uint32_t k = 0; k < cols && col + k < kMaxColumns; ++k)
          row_cells_.push_back({col + k, v});
      }
      col = cols > kMaxColumns ? kMaxColumns : std::min(col + cols, kMaxColumns);
    }
    std::uint64_t& row = place_.row;
    if (!row_cells_.empty()) {
      // Counted before any is placed: a hostile file is refused at once. A piece counts from
      // its start, so what it refuses the whole document refuses too.
      if (row >= Sheet::kMaxRows || repeat > Sheet::kMaxRows - row)
        return Fail(ErrorCode::TooLarge, "значения ниже строки " + std::to_string(Sheet::kMaxRows));
      place_.cells += std::uint64_t{repeat} * row_cells_.size() - spelled;
      if (place_.cells > kMaxCells)
        return Fail(ErrorCode::TooLarge, "повторы строк дают слишком много ячеек");
      add_rows_(row, repeat, row_cells_);
      place_.end = row + repeat;
    }
    // Far past any row a sheet holds, yet free of overflow for any count of repeats.
    row = std::min(row + repeat, kRowsBeyond);
    return Status::Ok();
  }

  // The cell's paragraphs, joined with line feeds as the spreadsheet joins them; spaces (s),
  // tabs and line breaks as the characters they stand for; annotations left out. Ends after
  // the cell's End.
  Status ReadParagraphs(std::string& out, bool& any) {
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
            if (any) out += '\n';
            any = true;
            paragraph_depth = xml_.Depth();
          } else if (paragraph_depth > 0 && xml_.Ns() == kText && xml_.Local() == "s") {
            const auto c = xml_.Attr(kText, "c");
            const auto n = c ? ParseNumber(*c) : std::nullopt;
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
          return Damaged("документ обрывается внутри ячейки");
      }
    }
  }

  std::uint32_t AddText(std::string_view utf8, Status& status) {
    wide_.clear();
    if (!AppendUtf8(utf8, wide_)) {
      status = Damaged("текст не в кодировке UTF-8");
      return 0;
    }
    return interned_.Add(wide_);
  }

  Status ReadCell(CellValue& v) {
    std::string type, value, calc_type, string_value;
    bool has_string_value = false;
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

    if (calc_type == "error") {
      if (const auto code = ErrorCodeFromName(text_)) {
        v.kind = CellValue::Kind::Error;
        v.error = *code;
        return Status::Ok();
      }
    }
    if (type == "float" || type == "percentage" || type == "currency") {
      const auto n = ParseNumber(value);
      if (!n) return Damaged("в числовой ячейке записано \"" + value.substr(0, 40) + "\"");
      v.kind = type == "currency" ? CellValue::Kind::Currency : CellValue::Kind::Number;
      v.number = *n;
    } else if (type == "date") {
      const auto n = ParseIsoDate(value);
      if (!n) return Damaged("повреждённая дата " + value.substr(0, 40));
      v.kind = CellValue::Kind::Date;
      v.number = *n;
    } else if (type == "time") {
      const auto n = ParseIsoDuration(value);
      if (!n) return Damaged("повреждённое время " + value.substr(0, 40));
      v.kind = CellValue::Kind::Date;
      v.number = *n;
    } else if (type == "boolean") {
      v.kind = CellValue::Kind::Bool;
      v.number = (value == "true" || value == "1") ? 1 : 0;
    } else if (type == "string" || (type.empty() && any_paragraph)) {
      Status status;
      v.text = AddText(has_string_value ? string_value : text_, status);
      if (!status.ok()) return status;
      v.kind = CellValue::Kind::Text;
    }
    return Status::Ok();
  }

  static constexpr std::uint64_t kRowsBeyond = std::uint64_t{1} << 62;

  XmlReader& xml_;
  TextInterner interned_;
  std::function<void(std::uint64_t, std::uint32_t, const RowCells&)> add_rows_;
  Place place_;
  RowCells row_cells_;
  std::string text_;
  std::u16string wide_;
};

void PlaceValue(Sheet& sheet, std::uint32_t row, std::uint32_t col, const CellValue& v,
                std::uint32_t text_from) {
  const auto c = static_cast<std::uint8_t>(col);
  switch (v.kind) {
    case CellValue::Kind::None:
      break;
    case CellValue::Kind::Number:
      sheet.AddNumber(row, c, CellKind::Number, v.number);
      break;
    case CellValue::Kind::Currency:
      AddNumberCell(sheet, row, c, NumberKind::Currency, v.number, false);
      break;
    case CellValue::Kind::Date:
      AddNumberCell(sheet, row, c, NumberKind::Date, v.number, false);
      break;
    case CellValue::Kind::Text:
      sheet.AddText(row, c, text_from + v.text);
      break;
    case CellValue::Kind::Bool:
      sheet.AddBool(row, c, v.number != 0);
      break;
    case CellValue::Kind::Error:
      sheet.AddError(row, c, v.error);
      break;
  }
}

// Rows placed in the sheet as they are read, `first` rows down.
struct SheetRows {
  Sheet& sheet;
  std::uint64_t first = 0;
  std::uint32_t text_from = 0;
  void Add(std::uint64_t row, std::uint32_t repeat,
           std::span<const std::pair<std::uint32_t, CellValue>> cells) {
    const auto at = static_cast<std::uint32_t>(first + row);
    for (std::uint32_t k = 0; k < repeat; ++k)
      for (const auto& [c, v] : cells) PlaceValue(sheet, at + k, c, v, text_from);
  }
};

constexpr std::uint32_t kOwnText = Sheet::kOwnText;

// Rows placed into a piece's own sheet as they are read, up to `budget` cells with repeats
// unfolded: a piece whose repeated rows unfold into more than its bytes could hold without
// repeats is not unfolded here, before the document's limit on cells can be told (each piece
// could take that limit's worth of memory); the reading in pieces gives up on it, and the content
// is read in one piece, which unfolds the rows once, under that limit.
struct PieceRows {
  SheetRows rows;
  std::uint64_t budget;
  std::uint64_t cells = 0;
  void Add(std::uint64_t row, std::uint32_t repeat,
           std::span<const std::pair<std::uint32_t, CellValue>> values) {
    cells += std::uint64_t{repeat} * values.size();
    if (cells > budget) throw std::length_error("часть листа даёт слишком много ячеек");
    rows.Add(row, repeat, values);
  }
};

constexpr std::string_view kUris[] = {kOfficeUri, kTableUri, kTextUri, kCalcExtUri};

// The first table read in pieces cut before its rows, each into a sheet of its own, counting
// its rows from its start; its rows are placed after the rows of the pieces before it, up to the
// piece that meets the table's end, and the pieces join the sheet where they lie once all are
// read. False when the pieces do not give what one reading would: the content is then to be
// read again in one piece, for that reading's result or refusal.
bool ReadInPieces(ChunkInput& in, Sheet& sheet, const ReadOptions& options, RowFeed* feed) {
  struct Piece {
    Sheet cells;  // its own texts numbered from kOwnText in its table
    ContentReader::Place place;
    std::uint64_t first_row = 0;  // of the sheet, where its rows begin
    bool placed = false;          // before the table's end
  };
  std::deque<Piece> pieces;
  int table_depth = 0;  // of the first table, as the piece before the first cut found it
  std::uint64_t row = 0, cells = 0;
  bool done = false, refused = false;
  bool fed = false;  // pieces went to the feed
  XmlPieces job{in, options, std::string(kContent), kUris, "table-row", "table-header-rows"};
  const bool read = job.Read(
      pieces,
      [&](Piece& piece, XmlReader& xml) {
        piece.cells.IndexFromFirstRow();
        PieceRows rows{{piece.cells, 0, kOwnText}, xml.PieceSize() / 8 + 1024};
        ContentReader reader(xml, piece.cells.Texts(), rows);
        const bool head = xml.Depth() == 0;
        const Status s = head ? reader.Run() : reader.RunPiece(table_depth);
        piece.place = reader.Where();
        if (piece.cells.Texts().Size() >= kOwnText) return false;
        // What follows the first table is not read, as in one piece.
        if (!head && piece.place.table_done) job.Enough();
        if (!head) return s.ok();
        // The cuts must fall between rows of the first table, where every piece begins.
        table_depth = piece.place.table_depth;
        return s.ok() && piece.place.in_table;
      },
      [&](Piece& piece) {
        if (done || refused) return;
        const ContentReader::Place& p = piece.place;
        // What one reading would refuse, or place past the sheet's last row, it reads itself.
        cells += p.cells;
        if (cells > kMaxCells ||
            (p.end > 0 &&
             p.end > Sheet::kMaxRows - std::min<std::uint64_t>(row, Sheet::kMaxRows))) {
          refused = true;
          return;
        }
        piece.first_row = row;
        piece.placed = true;
        row += p.row;
        done = p.table_done;
        if (feed) {
          fed = true;
          piece.cells.ShiftRows(static_cast<std::uint32_t>(piece.first_row));
          // A piece ends with its last row: the rows up to it are whole.
          FeedPiece(*feed, sheet, piece.cells, row);
        }
      });
  if (read && !refused && fed) return true;
  if (fed) Unfeed(*feed, sheet);
  if (!read || refused) return false;
  std::vector<Sheet*> sheets;
  for (Piece& piece : pieces) {
    if (!piece.placed) continue;
    piece.cells.ShiftRows(static_cast<std::uint32_t>(piece.first_row));
    sheets.push_back(&piece.cells);
  }
  sheet.AppendWithOwnTexts(sheets, options.workers);
  return true;
}

}  // namespace

Status ReadOdsWorkbook(ZipArchive& zip, Sheet& sheet, const ReadOptions& options, RowFeed* feed) {
  const ZipEntry* e = zip.Find(kContent);
  if (!e) return Fail(ErrorCode::BadWorkbook, "нет части content.xml");
  std::unique_ptr<ChunkInput> in;
  // A large register's content is 150 MB.
  bool apart = false;
  if (Status s = OpenLargePart(zip, *e, options, ZipArchive::kStreamedPart, in, apart); !s.ok())
    return s;
  if (apart) {
    if (ReadInPieces(*in, sheet, options, feed)) {
      sheet.Finish();
      return Status::Ok();
    }
    // The texts of the pieces joined so far stay in the table, unused.
    sheet.ClearCells();
    if (Status s = OpenEntryAhead(zip, *e, in); !s.ok()) return s;
  }
  XmlReader xml(*in, std::string(kContent), {kOfficeUri, kTableUri, kTextUri, kCalcExtUri});
  SheetRows rows{sheet};
  ContentReader reader(xml, sheet.Texts(), rows);
  if (Status s = reader.Run(); !s.ok()) return s;
  sheet.Finish();
  return Status::Ok();
}

}  // namespace xls::ods
