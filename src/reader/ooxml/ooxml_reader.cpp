#include "ooxml_reader.h"

#include <algorithm>
#include <stdexcept>

#include "xlsx_reader.h"

namespace xls::ooxml {

using cells::BuiltInFormatKind;
using cells::ClassifyFormat;
using xml::AppendUtf8;
using xml::XmlPieces;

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

void Unescape(std::u16string& s) {
  // Most texts hold no escape, nor even a '_': one quick look at each character.
  if (s.size() < 7 || std::find(s.begin(), s.end(), u'_') == s.end() ||
      s.find(u"_x") == std::u16string::npos)
    return;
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

Status XlsxReader::Run(const std::string& workbook_part) {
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

Status XlsxReader::ReadWorkbookPart(const std::string& part,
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

Status XlsxReader::ReadStyles(const std::string& part) {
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

Status XlsxReader::ReadRichText(XmlReader& xml, std::string& utf8) {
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

Status XlsxReader::ToText(const std::string& part, std::string_view utf8, std::u16string& out) {
  out.clear();
  if (!AppendUtf8(utf8, out)) return Damaged(part, "текст не в кодировке UTF-8");
  Unescape(out);
  return Status::Ok();
}

Status XlsxReader::ReadStrings(const std::string& part, XmlReader& xml, TextTable& texts,
                               std::uint32_t& count) {
  std::string utf8;
  std::u16string text;
  std::string_view plain;
  while (true) {
    // Most strings, scanned whole; the same string read by tokens below gives the same.
    if (options_.shortcuts && xml.TakeStringItem(plain)) {
      if (!IsMain(xml.Ns())) continue;
      if (Status s = ToText(part, plain, text); !s.ok()) return s;
      texts.Add(text);
      ++count;
      continue;
    }
    if (Status s = xml.Next(); !s.ok()) return s;
    if (xml.Kind() == XmlReader::Token::Eof) return Status::Ok();
    if (xml.Kind() != XmlReader::Token::Start || !IsMain(xml.Ns()) || xml.Local() != "si") continue;
    utf8.clear();
    if (Status s = ReadRichText(xml, utf8); !s.ok()) return s;
    if (Status s = ToText(part, utf8, text); !s.ok()) return s;
    texts.Add(text);
    ++count;
  }
}

Status XlsxReader::ReadSharedStrings(const std::string& part) {
  // Kept whole, unlike the worksheet that refers to them.
  constexpr std::uint64_t kStrings = ZipArchive::kMaxStringsPart;
  std::unique_ptr<ChunkInput> in;
  const ZipEntry* e = zip_.Find(part);
  if (!e) return Status::Ok();
  bool apart = false;
  if (Status s = OpenLargePart(zip_, *e, options_, kStrings, in, apart); !s.ok()) return s;
  TextTable& texts = sheet_.Texts();
  sst_first_ = static_cast<std::uint32_t>(texts.Size());
  if (apart) {
    struct Piece {
      TextTable texts;
      std::uint32_t count = 0;
    };
    std::deque<Piece> pieces;
    XmlPieces job{*in, options_, part, kMainUris, "si"};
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
    if (Status s = OpenEntryAhead(zip_, *e, in, kStrings); !s.ok()) return s;
  }
  XmlReader xml(*in, part, {kMainUri, kMainStrictUri});
  return ReadStrings(part, xml, texts, sst_count_);
}

Status XlsxReader::StringsFailure() {
  if (strings_.valid()) {
    strings_status_ = strings_.get();
    strings_ = {};
    strings_pending_.store(false, std::memory_order_release);
  }
  return strings_status_;
}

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

Status ReadOoxmlWorkbook(ZipArchive& zip, const std::string& workbook_part, Sheet& sheet,
                         const ReadOptions& options, cells::RowFeed* feed) {
  XlsxReader reader(zip, sheet, options, feed);
  return reader.Run(workbook_part);
}

}  // namespace xls::ooxml
