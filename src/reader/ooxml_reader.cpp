#include "ooxml_reader.h"

#include <algorithm>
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

namespace xls {
namespace {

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

bool IsMain(int ns) {
  return ns == kMain || ns == kMainStrict;
}

// "xl/worksheets/../media/x" → "xl/media/x"; a leading '/' is the package root.
std::string ResolvePart(const std::string& base_folder, std::string_view target) {
  std::string joined =
      target.starts_with('/') ? std::string(target.substr(1)) : base_folder + std::string(target);
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= joined.size()) {
    std::size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    const std::string segment = joined.substr(at, slash - at);
    if (segment == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!segment.empty() && segment != ".") {
      parts.push_back(segment);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string FolderOf(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

Status OpenPart(ZipArchive& zip, const std::string& part, std::unique_ptr<ChunkInput>& in,
                bool& present) {
  const ZipEntry* e = zip.Find(part);
  present = e != nullptr;
  if (!e) return Status::Ok();
  return zip.OpenEntry(*e, in);
}

// A large part (a worksheet, the shared strings) is inflated ahead on a thread of its own
// while it is parsed.
Status OpenLargePart(ZipArchive& zip, const std::string& part, std::unique_ptr<ChunkInput>& in,
                     bool& present) {
  const ZipEntry* e = zip.Find(part);
  present = e != nullptr;
  return e ? OpenEntryAhead(zip, *e, in) : Status::Ok();
}

// The relationships of `part` by id; none when it has no relationships part.
Status ReadRelationships(ZipArchive& zip, const std::string& part,
                         std::unordered_map<std::string, Relationship>& out) {
  const std::string folder = FolderOf(part);
  const std::string rels = folder + "_rels/" + part.substr(folder.size()) + ".rels";
  std::unique_ptr<ChunkInput> in;
  bool present = false;
  if (Status s = OpenPart(zip, rels, in, present); !s.ok() || !present) return s;
  XmlReader xml(*in, rels, {kMainUri, kMainStrictUri, kRelUri, kRelStrictUri, kPackageRelUri});
  while (true) {
    if (Status s = xml.Next(); !s.ok()) return s;
    if (xml.Kind() == XmlReader::Token::Eof) return Status::Ok();
    if (xml.Kind() != XmlReader::Token::Start || xml.Ns() != kPackageRel ||
        xml.Local() != "Relationship")
      continue;
    const auto mode = xml.Attr(XmlReader::kNoNs, "TargetMode");
    if (mode && *mode == "External") continue;
    // Each value is taken before the next is asked for: they share one buffer.
    const auto id = xml.Attr(XmlReader::kNoNs, "Id");
    if (!id) continue;
    std::string key(*id);
    const auto type = xml.Attr(XmlReader::kNoNs, "Type");
    if (!type) continue;
    const std::string type_name(type->substr(type->rfind('/') + 1));
    const auto target = xml.Attr(XmlReader::kNoNs, "Target");
    if (!target) continue;
    out.emplace(std::move(key), Relationship{type_name, ResolvePart(folder, *target)});
  }
}

// Office Open XML escapes characters XML cannot carry as _xHHHH_ (and a literal "_x" as
// _x005F_x).
void Unescape(std::u16string& s) {
  if (s.find(u"_x") == std::u16string::npos) return;
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
      char16_t v = 0;
      bool hex = true;
      for (std::size_t k = i + 2; k < i + 6 && hex; ++k) {
        const char16_t c = s[k];
        int d = -1;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
        if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
        hex = d >= 0;
        v = static_cast<char16_t>(v * 16 + d);
      }
      if (hex) {
        out += v;
        i += 6;
        continue;
      }
    }
    out += s[i];
  }
  s = std::move(out);
}

// The XML a cell takes in its usual form (<c r="A1"><v>1</v></c>) and a shared string at the
// least (<si><t></t></si>): room reserved by these is seldom outgrown, and what of it is never
// written takes no memory.
constexpr std::uint64_t kMinCellBytes = 20;
constexpr std::uint64_t kMinStringBytes = 16;
constexpr std::uint32_t kOwnText = Sheet::kOwnText;

class WorkbookReader {
 public:
  WorkbookReader(ZipArchive& zip, Sheet& sheet) : zip_(zip), sheet_(sheet) {}

  Status Run(const std::string& workbook_part) {
    std::unordered_map<std::string, Relationship> rels;
    if (Status s = ReadRelationships(zip_, workbook_part, rels); !s.ok()) return s;
    std::string sheet_part;
    if (Status s = ReadWorkbookPart(workbook_part, rels, sheet_part); !s.ok()) return s;
    // Large shared strings are read on a thread of their own while a large worksheet is: the
    // worksheet's cells refer to them by number, checked once both are read.
    const auto strings_parts = std::count_if(
        rels.begin(), rels.end(), [](const auto& r) { return r.second.type == "sharedStrings"; });
    const bool beside = strings_parts == 1 && !sheet_part.empty() && Large(sheet_part);
    for (const auto& [id, rel] : rels) {
      if (rel.type == "styles") {
        if (Status s = ReadStyles(rel.target); !s.ok()) {
          if (Status f = StringsFailure(); !f.ok()) return f;
          return s;
        }
      } else if (rel.type == "sharedStrings" && beside && Large(rel.target)) {
        strings_first_ = static_cast<std::uint32_t>(sheet_.Texts().Size());
        strings_pending_ = true;
        strings_ = std::async(std::launch::async, [this, part = rel.target] {
                     return ReadSharedStrings(part);
                   }).share();
      } else if (rel.type == "sharedStrings") {
        if (Status s = ReadSharedStrings(rel.target); !s.ok()) return s;
      }
    }
    Status status;
    if (!sheet_part.empty()) status = ReadWorksheet(sheet_part);
    // The strings' failure comes first, as they are read first.
    if (Status s = StringsFailure(); !s.ok()) return s;
    if (!status.ok()) return status;
    sheet_.Finish();
    return Status::Ok();
  }

 private:
  Status Damaged(const std::string& part, const std::string& what) const {
    return Fail(ErrorCode::BadWorkbook, part + ": " + what);
  }

  bool Large(const std::string& part) const {
    const ZipEntry* e = zip_.Find(part);
    return e && WorthPieces(e->size);
  }

  // Waits for the shared strings read beside the worksheet, if they are; their failure.
  Status StringsFailure() {
    if (strings_.valid()) {
      strings_status_ = strings_.get();
      strings_ = {};
      strings_pending_ = false;
    }
    return strings_status_;
  }

  Status ReadWorkbookPart(const std::string& part,
                          const std::unordered_map<std::string, Relationship>& rels,
                          std::string& sheet_part) {
    std::unique_ptr<ChunkInput> in;
    bool present = false;
    if (Status s = OpenPart(zip_, part, in, present); !s.ok()) return s;
    if (!present) return Damaged(part, "нет части книги");
    XmlReader xml(*in, part, {kMainUri, kMainStrictUri, kRelUri, kRelStrictUri});
    while (true) {
      if (Status s = xml.Next(); !s.ok()) return s;
      if (xml.Kind() == XmlReader::Token::Eof) return Status::Ok();
      if (xml.Kind() != XmlReader::Token::Start || !IsMain(xml.Ns())) continue;
      if (xml.Local() == "workbookPr") {
        const auto v = xml.Attr(XmlReader::kNoNs, "date1904");
        date1904_ = v && (*v == "1" || *v == "true");
      } else if (xml.Local() == "sheet" && sheet_part.empty()) {
        auto id = xml.Attr(kRel, "id");
        if (!id) id = xml.Attr(kRelStrict, "id");
        if (!id) return Damaged(part, "лист без связи");
        const auto it = rels.find(std::string(*id));
        if (it == rels.end()) return Damaged(part, "нет связи листа");
        if (it->second.type == "worksheet") sheet_part = it->second.target;
      }
    }
  }

  Status ReadStyles(const std::string& part) {
    std::unique_ptr<ChunkInput> in;
    bool present = false;
    if (Status s = OpenPart(zip_, part, in, present); !s.ok() || !present) return s;
    XmlReader xml(*in, part, {kMainUri, kMainStrictUri});
    std::unordered_map<std::uint32_t, NumberKind> formats;
    std::vector<std::uint32_t> xf_formats;
    bool in_cell_xfs = false;
    std::u16string code;
    while (true) {
      if (Status s = xml.Next(); !s.ok()) return s;
      if (xml.Kind() == XmlReader::Token::Eof) break;
      if (!IsMain(xml.Ns())) continue;
      if (xml.Kind() == XmlReader::Token::End) {
        if (xml.Local() == "cellXfs") in_cell_xfs = false;
        continue;
      }
      if (xml.Kind() != XmlReader::Token::Start) continue;
      if (xml.Local() == "cellXfs") {
        in_cell_xfs = true;
      } else if (xml.Local() == "numFmt") {
        const auto id = xml.Attr(XmlReader::kNoNs, "numFmtId");
        const double n = id ? ParseNumber(*id).value_or(-1) : -1;
        const auto f = xml.Attr(XmlReader::kNoNs, "formatCode");
        code.clear();
        if (n >= 0 && n < 1e9 && f && AppendUtf8(*f, code))
          formats[static_cast<std::uint32_t>(n)] = ClassifyFormat(code);
      } else if (xml.Local() == "xf" && in_cell_xfs) {
        const auto id = xml.Attr(XmlReader::kNoNs, "numFmtId");
        const auto n = id ? ParseNumber(*id) : std::nullopt;
        xf_formats.push_back(n && *n >= 0 && *n < 1e9 ? static_cast<std::uint32_t>(*n) : 0);
      }
    }
    xf_kinds_.clear();
    for (std::uint32_t f : xf_formats) {
      const auto it = formats.find(f);
      xf_kinds_.push_back(it != formats.end() ? it->second
                          : f <= 0xFFFF       ? BuiltInFormatKind(static_cast<std::uint16_t>(f))
                                              : NumberKind::Number);
    }
    return Status::Ok();
  }

  // The text of a rich or plain string element (si, is): its t, and the t of its runs;
  // phonetic runs (rPh) are left out. Ends after the element's End.
  Status ReadRichText(XmlReader& xml, std::string& utf8) {
    const int depth = xml.Depth();
    bool in_t = false;
    // A plain string's one t, read at once.
    std::string_view plain;
    if (xml.TakeTextChild("t", plain) && IsMain(xml.Ns())) utf8 += plain;
    while (true) {
      if (Status s = xml.Next(); !s.ok()) return s;
      switch (xml.Kind()) {
        case XmlReader::Token::Start:
          if (IsMain(xml.Ns()) && (xml.Local() == "rPh" || xml.Local() == "phoneticPr")) {
            if (Status s = xml.Skip(); !s.ok()) return s;
          } else if (IsMain(xml.Ns()) && xml.Local() == "t") {
            in_t = true;
          }
          break;
        case XmlReader::Token::End:
          if (xml.Depth() == depth) return Status::Ok();
          in_t = false;
          break;
        case XmlReader::Token::Text:
          if (in_t) utf8 += xml.Text();
          break;
        case XmlReader::Token::Eof:
          return Status::Ok();
      }
    }
  }

  Status ToText(const std::string& part, std::string_view utf8, std::u16string& out) {
    out.clear();
    if (!AppendUtf8(utf8, out)) return Damaged(part, "текст не в кодировке UTF-8");
    Unescape(out);
    return Status::Ok();
  }

  // The strings of a shared strings part, or of one piece of it, to the reader's Eof.
  Status ReadStrings(const std::string& part, XmlReader& xml, TextTable& texts,
                     std::uint32_t& count) {
    std::string utf8;
    std::u16string text;
    std::string_view plain;
    while (true) {
      // Most strings, scanned whole; the same string read by tokens below gives the same.
      if (xml.TakeStringItem(plain)) {
        if (!IsMain(xml.Ns())) continue;
        if (Status s = ToText(part, plain, text); !s.ok()) return s;
        texts.Add(text);
        ++count;
        continue;
      }
      if (Status s = xml.Next(); !s.ok()) return s;
      if (xml.Kind() == XmlReader::Token::Eof) return Status::Ok();
      if (xml.Kind() != XmlReader::Token::Start || !IsMain(xml.Ns()) || xml.Local() != "si")
        continue;
      utf8.clear();
      if (Status s = ReadRichText(xml, utf8); !s.ok()) return s;
      if (Status s = ToText(part, utf8, text); !s.ok()) return s;
      texts.Add(text);
      ++count;
    }
  }

  Status ReadSharedStrings(const std::string& part) {
    std::unique_ptr<ChunkInput> in;
    bool present = false;
    if (Status s = OpenLargePart(zip_, part, in, present); !s.ok() || !present) return s;
    TextTable& texts = sheet_.Texts();
    sst_first_ = static_cast<std::uint32_t>(texts.Size());
    if (WorthPieces(zip_.Find(part)->size)) {
      struct Piece {
        TextTable texts;
        std::uint32_t count = 0;
      };
      std::deque<Piece> pieces;
      XmlPieces job{*in, part, kMainUris, "si"};
      const std::uint32_t count = sst_count_;
      const bool read = job.Read(
          pieces,
          [&](Piece& piece, XmlReader& xml) {
            piece.texts.Reserve(static_cast<std::size_t>(xml.PieceSize() / kMinStringBytes + 1));
            return ReadStrings(part, xml, piece.texts, piece.count).ok();
          },
          [&](Piece& piece) {
            texts.Append(std::move(piece.texts));
            sst_count_ += piece.count;
          });
      if (read) return Status::Ok();
      // The texts of the pieces joined so far stay in the table, unused.
      pieces.clear();
      sst_count_ = count;
      sst_first_ = static_cast<std::uint32_t>(texts.Size());
      if (Status s = OpenLargePart(zip_, part, in, present); !s.ok()) return s;
    }
    XmlReader xml(*in, part, {kMainUri, kMainStrictUri});
    return ReadStrings(part, xml, texts, sst_count_);
  }

  // "BC12" → column 55, row 12 (1-based); false when it is no cell reference.
  static bool ParseRef(std::string_view ref, std::uint32_t& col, std::uint32_t& row) {
    std::size_t i = 0;
    col = 0;
    while (i < ref.size() &&
           ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
      if (i >= 3) return false;
      col = col * 26 + static_cast<std::uint32_t>((ref[i] | 0x20) - 'a' + 1);
      ++i;
    }
    if (i == 0 || i == ref.size()) return false;
    row = 0;
    for (; i < ref.size(); ++i) {
      if (ref[i] < '0' || ref[i] > '9' || row > 100000000) return false;
      row = row * 10 + static_cast<std::uint32_t>(ref[i] - '0');
    }
    return row > 0;
  }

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
  Status PlaceCell(const std::string& part, std::optional<std::string_view> r, SheetPlace& at) {
    std::uint32_t& row = at.row;
    if (r) {
      // Into locals, kept in registers.
      std::uint32_t ref_col = 0, ref_row = 0;
      if (!ParseRef(*r, ref_col, ref_row))
        return Damaged(part, "повреждённая ссылка на ячейку " + std::string(*r));
      at.col = ref_col;
      row = ref_row;
      at.known = true;
    } else if (!at.known) {
      return Damaged(part, "ячейка отсчитана от части листа, прочитанной отдельно");
    } else {
      ++at.col;
    }
    if (row == 0) row = 1;
    // Past the largest sheet Excel makes: refused rather than cut short.
    if (row > Sheet::kMaxRows)
      return Damaged(part, "строка ниже " + std::to_string(Sheet::kMaxRows));
    return Status::Ok();
  }

  // The cell format number of a cell's s; 0 when absent or damaged.
  static std::uint32_t StyleOf(std::optional<std::string_view> s) {
    if (!s) return 0;
    const auto n = AnyNumber(*s);
    return n && *n >= 0 && *n < 1e9 ? static_cast<std::uint32_t>(*n) : 0;
  }

  // The cells of a worksheet, or of one piece of it, to the reader's Eof: into the sheet, or
  // a piece's own, the texts of the worksheet's own through `own_text(row, col, text)`.
  template <typename OwnText>
  Status ReadCells(const std::string& part, XmlReader& xml, Sheet& cells, OwnText own_text,
                   SheetPlace& at) {
    std::uint32_t& row = at.row;
    std::uint32_t& col = at.col;
    std::string type, value, inline_text;
    std::u16string text;
    XmlReader::CellTag tag;
    const auto opt = [](bool has, std::string_view v) {
      return has ? std::optional<std::string_view>(v) : std::nullopt;
    };
    while (true) {
      // Most cells, scanned whole; the same cell read by tokens below gives the same.
      if (xml.TakeCell(tag)) {
        if (!IsMain(xml.Ns())) continue;
        if (Status s = PlaceCell(part, opt(tag.has_r, tag.r), at); !s.ok()) return s;
        if (col > kMaxColumns) continue;
        if (Status s =
                AddCell(part, cells, own_text, at, row - 1, static_cast<std::uint8_t>(col - 1),
                        StyleOf(opt(tag.has_s, tag.s)), tag.has_t ? tag.t : std::string_view("n"),
                        tag.has_v, false, tag.v, {}, text);
            !s.ok())
          return s;
        continue;
      }
      if (Status s = xml.Next(); !s.ok()) return s;
      if (xml.Kind() == XmlReader::Token::Eof) return Status::Ok();
      if (xml.Kind() != XmlReader::Token::Start || !IsMain(xml.Ns())) continue;
      if (xml.Local() == "row") {
        const auto r = xml.Attr(XmlReader::kNoNs, "r");
        const auto n = r ? ParseNumber(*r) : std::nullopt;
        if (r && (!n || *n < 1 || *n > 1e8 || *n != static_cast<std::uint32_t>(*n)))
          return Damaged(part, "повреждённый номер строки " + std::string(*r));
        if (!n && !at.known)
          return Damaged(part, "строка отсчитана от части листа, прочитанной отдельно");
        row = n ? static_cast<std::uint32_t>(*n) : row + 1;
        col = 0;
        at.known = true;
        continue;
      }
      if (xml.Local() != "c") continue;
      if (Status s = PlaceCell(part, xml.Attr(XmlReader::kNoNs, "r"), at); !s.ok()) return s;
      const std::uint32_t xf = StyleOf(xml.Attr(XmlReader::kNoNs, "s"));
      const auto t = xml.Attr(XmlReader::kNoNs, "t");
      type.assign(t ? *t : std::string_view("n"));
      // The cell's content: v (its value), is (an inline string), f (a formula, left out).
      bool has_value = false, has_inline = false;
      value.clear();
      inline_text.clear();
      const int depth = xml.Depth();
      bool in_v = false;
      // The usual content, a value alone, read at once.
      std::string_view plain;
      if (xml.TakeTextChild("v", plain) && IsMain(xml.Ns())) {
        has_value = true;
        value.assign(plain);
      }
      while (true) {
        if (Status s = xml.Next(); !s.ok()) return s;
        if (xml.Kind() == XmlReader::Token::End) {
          if (xml.Depth() == depth) break;
          in_v = false;
        } else if (xml.Kind() == XmlReader::Token::Start) {
          if (IsMain(xml.Ns()) && xml.Local() == "v") {
            in_v = true;
            has_value = true;
          } else if (IsMain(xml.Ns()) && xml.Local() == "is") {
            has_inline = true;
            if (Status s = ReadRichText(xml, inline_text); !s.ok()) return s;
          } else if (Status s = xml.Skip(); !s.ok()) {
            return s;
          }
        } else if (xml.Kind() == XmlReader::Token::Text && in_v) {
          value += xml.Text();
        } else if (xml.Kind() == XmlReader::Token::Eof) {
          return Status::Ok();
        }
      }
      if (col > kMaxColumns) continue;
      if (Status s = AddCell(part, cells, own_text, at, row - 1, static_cast<std::uint8_t>(col - 1),
                             xf, type, has_value, has_inline, value, inline_text, text);
          !s.ok())
        return s;
    }
  }

  Status ReadWorksheet(const std::string& part) {
    std::unique_ptr<ChunkInput> in;
    bool present = false;
    if (Status s = OpenLargePart(zip_, part, in, present); !s.ok()) return s;
    if (!present) return Damaged(part, "нет части листа");
    const ZipEntry* e = zip_.Find(part);
    if (WorthPieces(e->size)) {
      // Each piece's cells go into a sheet of their own, its own texts numbered from kOwnText
      // in that sheet's table; once all are read, the pieces join this sheet where they lie.
      struct Piece {
        Sheet cells;
        std::optional<TextInterner> interned;  // of the piece's own texts, once it has one
        SheetPlace at;
      };
      std::deque<Piece> pieces;
      XmlPieces job{*in, part, kMainUris, "row"};
      const bool read = job.Read(
          pieces,
          [&](Piece& piece, XmlReader& xml) {
            // Only the first piece begins at the document's start.
            piece.at.known = xml.Depth() == 0;
            piece.cells.IndexFromFirstRow();
            piece.cells.Reserve(static_cast<std::size_t>(xml.PieceSize() / kMinCellBytes + 1));
            const auto own_text = [&piece](std::uint32_t row, std::uint8_t col,
                                           const std::u16string& text) {
              if (!piece.interned) piece.interned.emplace(piece.cells.Texts());
              const std::uint32_t i = piece.interned->Add(text);
              if (i >= kOwnText) throw std::length_error("слишком много текстов в части листа");
              piece.cells.AddText(row, col, kOwnText | i);
            };
            return ReadCells(part, xml, piece.cells, own_text, piece.at).ok();
          },
          [](Piece&) {});
      std::uint64_t needed = 0;
      for (const Piece& piece : pieces) needed = std::max(needed, piece.at.strings_needed);
      const std::uint32_t first = strings_first_;
      if (read &&
          (!strings_pending_ ||
           (StringsFailure().ok() && needed <= sst_count_ && sst_first_ == first)) &&
          sheet_.Texts().Size() < kOwnText) {
        // The worksheet's own texts come after the shared strings, piece after piece.
        std::vector<Sheet*> sheets;
        for (Piece& piece : pieces) {
          piece.interned.reset();
          sheets.push_back(&piece.cells);
        }
        sheet_.AppendWithOwnTexts(sheets);
        return Status::Ok();
      }
      pieces.clear();
      if (Status s = OpenLargePart(zip_, part, in, present); !s.ok()) return s;
    }
    sheet_.Reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(e->size / kMinCellBytes + 1, 1 << 24)));
    // The numbers of shared strings are checked as they come.
    if (Status s = StringsFailure(); !s.ok()) return s;
    XmlReader xml(*in, part, {kMainUri, kMainStrictUri});
    SheetPlace at;
    const auto own_text = [this](std::uint32_t row, std::uint8_t col, const std::u16string& text) {
      sheet_.AddText(row, col, interned_.Add(text));
    };
    return ReadCells(part, xml, sheet_, own_text, at);
  }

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

  template <typename OwnText>
  Status AddCell(const std::string& part, Sheet& cells, OwnText& own_text, SheetPlace& at,
                 std::uint32_t row, std::uint8_t col, std::uint32_t xf, std::string_view type,
                 bool has_value, bool has_inline, std::string_view value,
                 std::string_view inline_text, std::u16string& text) {
    const CellType kind = TypeOf(type);
    if (kind == CellType::Inline) {
      if (!has_inline) return Status::Ok();
      if (Status s = ToText(part, inline_text, text); !s.ok()) return s;
      own_text(row, col, text);
      return Status::Ok();
    }
    if (!has_value) return Status::Ok();
    if (kind == CellType::Number) {
      auto v = WholeNumber(value);
      if (!v && value.find_first_not_of(" \t\n") == std::string_view::npos) return Status::Ok();
      if (!v) v = ParseNumber(value);
      if (!v)
        return Damaged(part,
                       "в числовой ячейке записано \"" + std::string(value.substr(0, 40)) + "\"");
      AddNumberCell(cells, row, col, xf < xf_kinds_.size() ? xf_kinds_[xf] : NumberKind::Number, *v,
                    date1904_);
    } else if (kind == CellType::Shared && strings_pending_) {
      // Checked against the strings once they are read; a failure here is never shown, as the
      // worksheet is read again then.
      const auto v = AnyNumber(value);
      if (!v || *v < 0 || *v >= 4294967295.0 || *v != static_cast<std::uint32_t>(*v))
        return Damaged(part, "повреждённый номер общей строки");
      at.strings_needed = std::max(at.strings_needed,
                                   static_cast<std::uint64_t>(static_cast<std::uint32_t>(*v)) + 1);
      cells.AddText(row, col, strings_first_ + static_cast<std::uint32_t>(*v));
    } else if (kind == CellType::Shared) {
      const auto v = AnyNumber(value);
      if (!v || *v < 0 || *v >= sst_count_ || *v != static_cast<std::uint32_t>(*v))
        return Damaged(part, "ячейка ссылается на общую строку " +
                                 std::string(value.substr(0, 40)) + " из " +
                                 std::to_string(sst_count_));
      cells.AddText(row, col, sst_first_ + static_cast<std::uint32_t>(*v));
    } else if (kind == CellType::Str) {
      if (Status s = ToText(part, value, text); !s.ok()) return s;
      own_text(row, col, text);
    } else if (kind == CellType::Bool) {
      const auto v = ParseNumber(value);
      if (v) {
        cells.AddBool(row, col, *v != 0);
      } else if (value == "true" || value == "false") {
        cells.AddBool(row, col, value == "true");
      } else {
        return Damaged(part, "повреждённая логическая ячейка");
      }
    } else if (kind == CellType::Error) {
      if (const auto code = ErrorCodeFromName(value)) cells.AddError(row, col, *code);
    } else if (kind == CellType::Date) {
      if (value.find_first_not_of(" \t\n") == std::string_view::npos) return Status::Ok();
      const auto v = ParseIsoDate(value);
      if (!v) return Damaged(part, "повреждённая дата " + std::string(value.substr(0, 40)));
      AddNumberCell(cells, row, col, NumberKind::Date, *v, false);
    } else {
      return Damaged(part, "ячейка неизвестного типа " + std::string(type.substr(0, 20)));
    }
    return Status::Ok();
  }

  ZipArchive& zip_;
  Sheet& sheet_;
  bool date1904_ = false;
  std::vector<NumberKind> xf_kinds_;
  std::uint32_t sst_first_ = 0;
  std::uint32_t sst_count_ = 0;
  // Shared strings read beside the worksheet: their outcome, whether they are being read, and
  // the number their first one gets.
  std::shared_future<Status> strings_;
  Status strings_status_;
  bool strings_pending_ = false;
  std::uint32_t strings_first_ = 0;
  TextInterner interned_{sheet_.Texts()};
};

}  // namespace

Status FindOfficeDocument(ZipArchive& zip, std::string& part) {
  part.clear();
  std::unordered_map<std::string, Relationship> rels;
  // The package's own relationships: "_rels/.rels" is the relationships part of the root.
  if (Status s = ReadRelationships(zip, "", rels); !s.ok()) return s;
  for (const auto& [id, rel] : rels) {
    if (rel.type == "officeDocument") {
      part = rel.target;
      break;
    }
  }
  return Status::Ok();
}

Status ReadOoxmlWorkbook(ZipArchive& zip, const std::string& workbook_part, Sheet& sheet) {
  WorkbookReader reader(zip, sheet);
  return reader.Run(workbook_part);
}

}  // namespace xls
