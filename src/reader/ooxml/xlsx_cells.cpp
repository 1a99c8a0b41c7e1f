#include <algorithm>
#include <stdexcept>

#include "row_feed.h"
#include "xlsx_reader.h"

namespace xls::ooxml {

using cells::AddNumberCell;
using cells::ErrorCodeFromName;
using cells::ParseIsoDate;
using xml::XmlPieces;

bool XlsxReader::ParseRef(std::string_view ref, std::uint32_t& col, std::uint32_t& row) {
  std::size_t i = 0;
  col = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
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

Status XlsxReader::PlaceCell(const std::string& part, std::optional<std::string_view> r,
                             SheetPlace& at) {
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
  if (row > Sheet::kMaxRows) return Damaged(part, "строка ниже " + std::to_string(Sheet::kMaxRows));
  return Status::Ok();
}

Status XlsxReader::StartRow(const std::string& part, XmlReader& xml, SheetPlace& at) {
  const auto r = xml.Attr(XmlReader::kNoNs, "r");
  const auto n = r ? ParseNumber(*r) : std::nullopt;
  if (r && (!n || *n < 1 || *n > 1e8 || *n != static_cast<std::uint32_t>(*n)))
    return Damaged(part, "повреждённый номер строки " + std::string(*r));
  if (!n && !at.known)
    return Damaged(part, "строка отсчитана от части листа, прочитанной отдельно");
  at.row = n ? static_cast<std::uint32_t>(*n) : at.row + 1;
  at.col = 0;
  at.known = true;
  return Status::Ok();
}

template <typename OwnText>
Status XlsxReader::ReadCells(const std::string& part, XmlReader& xml, Sheet& cells,
                             OwnText own_text, SheetPlace& at) {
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
    if (options_.shortcuts && xml.TakeCell(tag)) {
      if (!IsMain(xml.Ns())) continue;
      if (Status s = PlaceCell(part, opt(tag.has_r, tag.r), at); !s.ok()) return s;
      if (col > kMaxColumns) continue;
      if (Status s = AddCell(part, cells, own_text, at, row - 1, static_cast<std::uint8_t>(col - 1),
                             StyleOf(opt(tag.has_s, tag.s)),
                             tag.has_t ? tag.t : std::string_view("n"), tag.has_v, tag.has_is,
                             tag.v, tag.is, tag.is_utf16 ? &tag.is16 : nullptr, text);
          !s.ok())
        return s;
      continue;
    }
    if (Status s = xml.Next(); !s.ok()) return s;
    if (xml.Kind() == XmlReader::Token::Eof) return Status::Ok();
    if (xml.Kind() != XmlReader::Token::Start || !IsMain(xml.Ns())) continue;
    if (xml.Local() == "row") {
      if (Status s = StartRow(part, xml, at); !s.ok()) return s;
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
                           xf, type, has_value, has_inline, value, inline_text, nullptr, text);
        !s.ok())
      return s;
  }
}

Status XlsxReader::ReadWorksheet(const std::string& part) {
  std::unique_ptr<ChunkInput> in;
  const ZipEntry* e = zip_.Find(part);
  if (!e) return Damaged(part, "нет части листа");
  bool apart = false;
  if (Status s = OpenLargePart(zip_, *e, options_, ZipArchive::kStreamedPart, in, apart); !s.ok())
    return s;
  if (apart) {
    // Each piece's cells go into a sheet of their own, its own texts numbered from kOwnText
    // in that sheet's table; once all are read, the pieces join this sheet where they lie.
    struct Piece {
      Sheet cells;
      std::optional<TextInterner> interned;  // of the piece's own texts, once it has one
      SheetPlace at;
    };
    std::deque<Piece> pieces;
    XmlPieces job{*in, options_, part, kMainUris, "row"};
    const bool beside = strings_pending_;
    const std::uint32_t first = strings_first_;
    bool fed = false;  // pieces went to the feed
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
          const bool ok = ReadCells(part, xml, piece.cells, own_text, piece.at).ok();
          // The piece's cache of its texts (64 KiB) goes as soon as it is read: kept until the
          // last piece was, those of a 111 MB worksheet's 424 pieces held 27 MB at once.
          piece.interned.reset();
          return ok;
        },
        [&](Piece& piece) {
          if (!feed_) return;
          fed = true;
          if (!Feed(piece.cells, piece.at, beside, first))
            throw std::runtime_error("часть листа не подходит к общим строкам");
        });
    if (read && fed) return Status::Ok();
    std::uint64_t needed = 0;
    for (const Piece& piece : pieces) needed = std::max(needed, piece.at.strings_needed);
    if (read &&
        (!beside || (StringsFailure().ok() && needed <= sst_count_ && sst_first_ == first)) &&
        sheet_.Texts().Size() < kOwnText) {
      // The worksheet's own texts come after the shared strings, piece after piece.
      std::vector<Sheet*> sheets;
      for (Piece& piece : pieces) {
        piece.interned.reset();
        sheets.push_back(&piece.cells);
      }
      sheet_.AppendWithOwnTexts(sheets, options_.workers);
      return Status::Ok();
    }
    pieces.clear();
    if (fed) cells::Unfeed(*feed_, sheet_);
    if (Status s = OpenEntryAhead(zip_, *e, in); !s.ok()) return s;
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

bool XlsxReader::Feed(Sheet& cells, const SheetPlace& at, bool beside, std::uint32_t first) {
  // The cells' shared strings must be those read beside, and the worksheet's own texts come
  // after them.
  if (beside && (!StringsFailure().ok() || at.strings_needed > sst_count_ || sst_first_ != first))
    return false;
  if (sheet_.Texts().Size() + cells.Texts().Size() >= kOwnText) return false;
  // A later piece may still add cells to the row of the last one.
  cells::FeedPiece(*feed_, sheet_, cells, at.row > 0 ? at.row - 1 : 0);
  return true;
}

template <typename OwnText>
Status XlsxReader::AddCell(const std::string& part, Sheet& cells, OwnText& own_text, SheetPlace& at,
                           std::uint32_t row, std::uint8_t col, std::uint32_t xf,
                           std::string_view type, bool has_value, bool has_inline,
                           std::string_view value, std::string_view inline_text,
                           const std::u16string_view* inline16, std::u16string& text) {
  const CellType kind = TypeOf(type);
  if (kind == CellType::Inline) {
    if (!has_inline) return Status::Ok();
    if (inline16) {
      // What ToText gives once its UTF-8 is read.
      text.assign(*inline16);
      Unescape(text);
    } else if (Status s = ToText(part, inline_text, text); !s.ok()) {
      return s;
    }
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
  } else if (kind == CellType::Shared && strings_pending_.load(std::memory_order_acquire)) {
    // Checked against the strings once they are read; a failure here is never shown, as the
    // worksheet is read again then.
    const auto v = AnyNumber(value);
    if (!v || *v < 0 || *v >= 4294967295.0 || *v != static_cast<std::uint32_t>(*v))
      return Damaged(part, "повреждённый номер общей строки");
    at.strings_needed =
        std::max(at.strings_needed, static_cast<std::uint64_t>(static_cast<std::uint32_t>(*v)) + 1);
    cells.AddText(row, col, strings_first_ + static_cast<std::uint32_t>(*v));
  } else if (kind == CellType::Shared) {
    const auto v = AnyNumber(value);
    if (!v || *v < 0 || *v >= sst_count_ || *v != static_cast<std::uint32_t>(*v))
      return Damaged(part, "ячейка ссылается на общую строку " + std::string(value.substr(0, 40)) +
                               " из " + std::to_string(sst_count_));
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

}  // namespace xls::ooxml
