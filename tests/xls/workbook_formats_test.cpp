// The Excel 2007+ and OpenDocument readers, and the ZIP and XML layers under them, against
// fixtures made by scripts/make_workbook_fixtures.py: what each kind of cell reads as, and the
// error each damaged or hostile file must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "describe_value.h"
#include "msexcel.h"
#include "open_workbook.h"
#include "prefetch_input.h"
#include "russian_reason.h"
#include "support/stored_zip.h"
#include "text.h"
#include "xml_reader.h"

namespace {

const std::string kDir = SOURCE_DIR "/tests/data/xls/";

xls::Status Read(const std::string& name, xls::Sheet& sheet) {
  xls::FileSource file;
  std::string error;
  if (!file.Open(kDir + name, error)) return xls::container::Fail(xls::ErrorCode::FileOpen, error);
  return xls::ReadWorkbook(file, sheet);
}

struct CellCase {
  const char* file;
  int row, col;  // 1-based
  const char* expected;
};

TEST(WorkbookFormats, CellKinds) {
  const CellCase cases[] = {
      // Shared strings: plain, rich runs joined without their phonetic run, escapes decoded
      // (a "_x" kept literally when its underscore is escaped), zero-length.
      {"kinds.xlsx", 1, 1, "text \"plain\""},
      {"kinds.xlsx", 1, 2, "text \"Риch \""},
      {"kinds.xlsx", 1, 3, "text \"a\rb_x0041_\""},
      {"kinds.xlsx", 1, 4, "text \"\""},
      // Numbers by their style's format: general, built-in date, custom date, custom rouble
      // currency, built-in currency, percent; a negative date stays a number; a value-less
      // cell is blank, with or without a style.
      {"kinds.xlsx", 2, 1, "double 1.500000"},
      {"kinds.xlsx", 2, 2, "date 38718.500000"},
      {"kinds.xlsx", 2, 3, "date 45000.000000"},
      {"kinds.xlsx", 2, 4, "currency 123450"},
      {"kinds.xlsx", 2, 5, "currency -70000"},
      {"kinds.xlsx", 2, 6, "double 0.250000"},
      {"kinds.xlsx", 2, 7, "double -3.000000"},
      {"kinds.xlsx", 2, 8, "empty"},
      {"kinds.xlsx", 2, 9, "empty"},
      // Booleans, errors, formula results (an empty text one too), inline rich text, ISO
      // dates (1900-01-01 is serial 1, as the spreadsheet counts).
      {"kinds.xlsx", 3, 1, "true"},
      {"kinds.xlsx", 3, 2, "false"},
      {"kinds.xlsx", 3, 3, "error 2007"},
      {"kinds.xlsx", 3, 4, "error 2042"},
      {"kinds.xlsx", 3, 5, "text \"xy\""},
      {"kinds.xlsx", 3, 6, "text \"\""},
      {"kinds.xlsx", 3, 7, "text \"inline\""},
      {"kinds.xlsx", 3, 8, "date 38718.500000"},
      {"kinds.xlsx", 3, 9, "date 1.000000"},
      // Cells without references follow one another; rows go past 65,536; column 256 is the
      // last one kept.
      {"kinds.xlsx", 4, 1, "double 1.000000"},
      {"kinds.xlsx", 4, 2, "double 2.000000"},
      {"kinds.xlsx", 70000, 2, "double 7.000000"},
      {"kinds.xlsx", 70000, 256, "double 256.000000"},
      {"kinds.xlsx", 70000, 257, "empty"},
      {"kinds.xlsx", 69999, 2, "empty"},
      {"sheet_order.xlsx", 1, 1, "double 1.000000"},
      {"date1904.xlsx", 1, 1, "date 1462.000000"},
      {"date1904.xlsx", 1, 2, "date 38718.000000"},  // an ISO date is not shifted
      {"prefixed.xlsx", 1, 1, "text \"x\""},
      {"zip64.xlsx", 1, 1, "double 42.000000"},
      {"descriptors.xlsx", 1, 1, "double 42.000000"},
      {"stored.xlsx", 1, 1, "double 42.000000"},
      // Paragraphs joined with line feeds; spaces, tabs, breaks and spans; the stored string
      // value over the shown text; annotations left out; text without a value type.
      {"kinds.ods", 1, 1, "text \"one\ntwo\""},
      {"kinds.ods", 1, 2, "text \"a   b\tc\nde\""},
      {"kinds.ods", 1, 3, "text \"stored\""},
      {"kinds.ods", 1, 4, "text \"note\""},
      {"kinds.ods", 1, 5, "text \"typeless\""},
      {"kinds.ods", 2, 1, "double 1.500000"},
      {"kinds.ods", 2, 2, "double 0.250000"},
      {"kinds.ods", 2, 3, "currency 123450"},
      {"kinds.ods", 2, 4, "date 38718.500000"},
      {"kinds.ods", 2, 5, "date 1.520833"},
      {"kinds.ods", 2, 6, "true"},
      {"kinds.ods", 2, 7, "error 2042"},
      // Repeated columns; a covered cell gives its own value, as in .xlsx; 300 repeats stop
      // at column 256.
      {"kinds.ods", 3, 1, "double 7.000000"},
      {"kinds.ods", 3, 2, "double 7.000000"},
      {"kinds.ods", 3, 3, "double 8.000000"},
      {"kinds.ods", 3, 256, "double 9.000000"},
      {"kinds.ods", 3, 257, "empty"},
      {"kinds.ods", 1000004, 1, "double 5.000000"},
      {"kinds.ods", 1000003, 1, "empty"},
  };
  std::string open;
  xls::Sheet sheet;
  for (const CellCase& c : cases) {
    if (open != c.file) {
      sheet = xls::Sheet();
      const xls::Status s = Read(c.file, sheet);
      ASSERT_TRUE(s.ok()) << c.file << ": " << s.message;
      open = c.file;
    }
    EXPECT_EQ(Describe(sheet.Value(c.row - 1, c.col - 1)), c.expected)
        << c.file << " R" << c.row << "C" << c.col;
  }
}

TEST(WorkbookFormats, RepeatedEmptyRowsCostNothing) {
  // A million empty rows of 1,024 empty cells each: only the cells with values are kept.
  xls::Sheet sheet;
  ASSERT_TRUE(Read("kinds.ods", sheet).ok());
  EXPECT_EQ(sheet.CellCount(), 5u + 7u + 3u + 253u + 1u);  // the covered cell has a value
  EXPECT_EQ(sheet.RowCount(), 1000004);
}

TEST(WorkbookFormats, RefusesDamagedHostileAndForeignFiles) {
  using E = xls::ErrorCode;
  const std::pair<const char*, E> cases[] = {
      {"bad_crc.xlsx", E::BadArchive},
      {"longer_than_recorded.xlsx", E::BadArchive},  // inflates past its size: a bomb's trick
      {"shorter_than_recorded.xlsx", E::BadArchive},
      {"unknown_method.xlsx", E::BadArchive},
      {"truncated.xlsx", E::BadArchive},
      {"xlsx_renamed.xls", E::BadArchive},  // a ZIP header and nothing else
      {"too_large.xlsx", E::TooLarge},
      {"repeated_too_often.ods", E::TooLarge},
      {"past_last_row.ods", E::TooLarge},
      {"no_workbook.xlsx", E::NotWorkbook},
      {"binary.xlsb", E::Binary},
      {"encrypted_package.xlsx", E::Encrypted},
      {"doctype.xlsx", E::BadWorkbook},  // entity definitions are never expanded
      {"undefined_entity.xlsx", E::BadWorkbook},
      {"deep.xlsx", E::BadWorkbook},
      {"mismatched.xlsx", E::BadWorkbook},
      {"utf16.xlsx", E::BadWorkbook},
      {"bad_number.xlsx", E::BadWorkbook},
      {"bad_string_index.xlsx", E::BadWorkbook},
      {"bad_date.ods", E::BadWorkbook},
  };
  for (const auto& [file, code] : cases) {
    xls::Sheet sheet;
    const xls::Status s = Read(file, sheet);
    EXPECT_EQ(s.code, code) << file << ": " << s.message;
    EXPECT_TRUE(InRussian(s.message)) << file << ": " << s.message;
  }
}

// `zip` with its central directory recording the stored entry `name` as `size` bytes.
std::string Recorded(std::string zip, const std::string& name, std::uint32_t size) {
  const std::string central = "PK\x01\x02";
  for (auto at = zip.find(central); at != std::string::npos; at = zip.find(central, at + 4)) {
    if (static_cast<unsigned char>(zip[at + 28]) != name.size() || zip[at + 29] != 0 ||
        zip.compare(at + 46, name.size(), name) != 0)
      continue;
    for (const std::size_t field : {at + 20, at + 24})  // packed size, size
      for (int i = 0; i < 4; ++i) zip[field + i] = static_cast<char>(size >> (8 * i));
  }
  return zip;
}

TEST(WorkbookFormats, PartsBoundedByWhatTheReaderKeepsOfThem) {
  // The parts kept as read are small; the shared strings are kept too, but grow with the
  // register; a worksheet or OpenDocument content is streamed, bounded only by its ratio, so
  // that a register of a million rows reads. A recorded size let through meets the missing data.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string main = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string xlsx = testutil::StoredZip({
      {"_rels/.rels", rels + "<Relationship Id=\"r1\" Type=\"" + rel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/_rels/workbook.xml.rels",
       rels + "<Relationship Id=\"r1\" Type=\"" + rel +
           "/worksheet\" Target=\"sheet.xml\"/><Relationship Id=\"r2\" Type=\"" + rel +
           "/sharedStrings\" Target=\"strings.xml\"/><Relationship Id=\"r3\" Type=\"" + rel +
           "/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook " + main + " xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"a\" sheetId=\"1\" r:id=\"r1\"/>"
                              "</sheets></workbook>"},
      {"xl/sheet.xml", "<worksheet " + main + "><sheetData/></worksheet>"},
      {"xl/strings.xml", "<sst " + main + "/>"},
      {"xl/styles.xml", "<styleSheet " + main + "/>"},
  });
  const std::string ods =
      testutil::StoredZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                           {"content.xml",
                            "<office:document-content xmlns:office="
                            "\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>"}});
  constexpr std::uint32_t kKept = xls::container::ZipArchive::kMaxKeptPart;
  constexpr std::uint32_t kStrings = xls::container::ZipArchive::kMaxStringsPart;
  struct Case {
    const std::string& zip;
    const char* part;
    std::uint32_t size;
    bool refused;  // as too large; else as damaged
  };
  const Case cases[] = {
      {xlsx, "_rels/.rels", kKept + 1, true},
      {xlsx, "xl/_rels/workbook.xml.rels", kKept + 1, true},
      {xlsx, "xl/workbook.xml", kKept + 1, true},
      {xlsx, "xl/styles.xml", kKept + 1, true},
      {xlsx, "xl/strings.xml", kKept + 1, false},
      {xlsx, "xl/strings.xml", kStrings + 1, true},
      {xlsx, "xl/sheet.xml", 0xFFFFFFFF, false},
      {ods, "mimetype", 257, true},
      {ods, "content.xml", 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    const std::string zip = Recorded(c.zip, c.part, c.size);
    xls::MemorySource source({reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()});
    xls::Sheet sheet;
    const xls::Status s = xls::ReadWorkbook(source, sheet);
    if (c.refused) {
      EXPECT_EQ(s.message, "книга слишком велика или подозрительно сильно сжата: " +
                               std::string(c.part) + ": " + std::to_string(c.size) + " байт");
    } else {
      EXPECT_EQ(s.code, xls::ErrorCode::BadArchive) << c.part << ": " << s.message;
    }
  }
}

TEST(WorkbookFormats, MsExcelOpensEveryKindByContent) {
  // The name says .xls; the content decides.
  for (const char* file : {"kinds.xlsx", "kinds.ods"}) {
    Variant app;
    ASSERT_TRUE(ExcelStart(app));
    ASSERT_TRUE(ExcelOpen(app, kDir + file)) << ExcelLastError(app);
    EXPECT_EQ(Describe(ExcelGetCell(app, 2, 1)), "double 1.500000") << file;
    EXPECT_TRUE(ExcelClose(app));
    EXPECT_TRUE(ExcelQuit(app));
  }
  Variant app;
  ASSERT_TRUE(ExcelStart(app));
  EXPECT_FALSE(ExcelOpen(app, kDir + "binary.xlsb"));
  EXPECT_NE(ExcelLastError(app).find(".xlsb"), std::string::npos);
  EXPECT_TRUE(ExcelQuit(app));
}

// Bytes handed over `step` at a time, so that every token is split across refills somewhere.
class Pieces final : public xls::container::ChunkInput {
 public:
  Pieces(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
  xls::Status Read(std::span<std::uint8_t> out, std::size_t& got) override {
    got = std::min({out.size(), step_, text_.size() - at_});
    std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(at_), got, out.begin());
    at_ += got;
    return xls::Status::Ok();
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t at_ = 0;
};

// `size` bytes counting up, in pieces of `step`, then a failure when `fail`.
class Counting final : public xls::container::ChunkInput {
 public:
  Counting(std::size_t size, std::size_t step, bool fail) : size_(size), step_(step), fail_(fail) {}
  xls::Status Read(std::span<std::uint8_t> out, std::size_t& got) override {
    got = std::min({out.size(), step_, size_ - at_});
    for (std::size_t i = 0; i < got; ++i) out[i] = static_cast<std::uint8_t>(at_ + i);
    at_ += got;
    if (got == 0 && fail_) return xls::container::Fail(xls::ErrorCode::BadArchive, "damaged");
    return xls::Status::Ok();
  }

 private:
  std::size_t size_, step_, at_ = 0;
  bool fail_;
};

TEST(PrefetchInput, SameBytesThenTheSameEnd) {
  // Sizes around the read-ahead block; the failure comes after every byte before it.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{256} << 10,
                                 (std::size_t{256} << 10) + 1, std::size_t{3} << 20})
    for (const bool fail : {false, true}) {
      xls::container::PrefetchInput in(std::make_unique<Counting>(size, 70000, fail));
      std::vector<std::uint8_t> buf(100000);
      std::size_t total = 0, got = 0;
      bool in_order = true;
      xls::Status s;
      do {
        s = in.Read(buf, got);
        for (std::size_t i = 0; i < got; ++i)
          in_order = in_order && buf[i] == static_cast<std::uint8_t>(total + i);
        total += got;
      } while (s.ok() && got > 0);
      EXPECT_TRUE(in_order) << size;
      EXPECT_EQ(total, size) << size;
      EXPECT_EQ(s.ok(), !fail) << size;
    }
  // Left unread part way, it stops without waiting for the rest.
  xls::container::PrefetchInput in(std::make_unique<Counting>(std::size_t{64} << 20, 65536, false));
  std::vector<std::uint8_t> buf(10);
  std::size_t got = 0;
  EXPECT_TRUE(in.Read(buf, got).ok());
  EXPECT_EQ(got, buf.size());
}

// The tokens of a document as "<ns:local", ">", "'text'", or the error. With `shortcut`, every
// Start is followed by an attempt to read a child v at once, which must not change the trace.
std::string Trace(const std::string& doc, std::size_t step, bool shortcut = false) {
  Pieces in(doc, step);
  xls::xml::XmlReader xml(in, "t.xml", {"urn:a", "urn:b"});
  std::string out, text;
  while (true) {
    std::string_view child;
    if (shortcut && xml.TakeTextChild("v", child)) {
      out += "<" + std::to_string(xml.Ns()) + ":" + std::string(xml.Local());
      if (!child.empty()) out += "'" + std::string(child) + "'";
      out += ">";
      continue;
    }
    const xls::Status s = xml.Next();
    if (!s.ok()) return out + "!" + s.message.substr(s.message.find("t.xml: ") + 7);
    if (xml.Kind() != xls::xml::XmlReader::Token::Text && !text.empty()) {
      out += "'" + text + "'";
      text.clear();
    }
    switch (xml.Kind()) {
      case xls::xml::XmlReader::Token::Start: {
        out += "<" + std::to_string(xml.Ns()) + ":" + std::string(xml.Local());
        if (const auto v = xml.Attr(xls::xml::XmlReader::kNoNs, "v"))
          out += "[" + std::string(*v) + "]";
        if (const auto v = xml.Attr(1, "v")) out += "[b:" + std::string(*v) + "]";
        break;
      }
      case xls::xml::XmlReader::Token::End:
        out += ">";
        break;
      case xls::xml::XmlReader::Token::Text:
        text += xml.Text();
        break;
      case xls::xml::XmlReader::Token::Eof:
        return out;
    }
  }
}

TEST(XmlReader, TokensWhateverThePieces) {
  // Twenty attributes, past the few that are compared one by one; forty declarations, past the
  // few that are looked through one by one.
  std::string many, many_ns;
  for (int i = 0; i < 20; ++i) many += " a" + std::to_string(i) + "=\"\"";
  for (int i = 0; i < 40; ++i) many_ns += " xmlns:p" + std::to_string(i) + "=\"urn:x\"";
  const std::pair<std::string, std::string> cases[] = {
      // Namespaces by URI whatever the prefix; unknown ones; attributes in and out of them.
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- c --><r xmlns=\"urn:a\" xmlns:q=\"urn:b\">"
       "<q:e v=\"1\" q:v='2'/><x:e xmlns:x=\"urn:z\"/></r>",
       "<0:r<1:e[1][b:2]><-1:e>>"},
      // A prefix declared again inside hides the outer declaration there, and only there.
      {"<r xmlns:q=\"urn:a\" xmlns=\"urn:b\"><q:e xmlns:q=\"urn:b\" xmlns=\"urn:a\"><q:e/><e/>"
       "</q:e><q:e/><e/></r>",
       "<1:r<1:e<1:e><0:e>><0:e><1:e>>"},
      {"<r xmlns:q=\"urn:a\" xmlns=\"urn:b\"" + many_ns +
           "><q:e xmlns:q=\"urn:b\" xmlns=\"urn:a\"><q:e/><e/></q:e><q:e/><e/><p3:e/></r>",
       "<1:r<1:e<1:e><0:e>><0:e><1:e><-1:e>>"},
      {"<r" + many + " v=\"1\" q:v=\"2\" xmlns:q=\"urn:b\"/>", "<-1:r[1][b:2]>"},
      {"<r" + many + " a7=\"\"/>", "!повторённый атрибут (байт 0)"},
      // References, CDATA, line ends made line feeds, in text and attributes.
      {"\xEF\xBB\xBF<r v=\"a&amp;b&#x41;&#66;\r\nc\">&lt;&gt;&quot;&apos;\r\n<![CDATA[<&>]]>"
       "&#x416;</r>",
       "<-1:r[a&bAB c]'<>\"'\n<&>Ж'>"},
      {"<r>x", "<-1:r!документ обрывается внутри элемента (байт 4)"},
      {"<r></s>", "<-1:r!закрывающий тег не совпадает с открывающим (байт 3)"},
      {"<r/><r/>", "<-1:r>!второй корневой элемент (байт 4)"},
      {"<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
       "!объявление типа документа (DOCTYPE) (байт 0)"},
      {"<r>&e;</r>", "<-1:r!неизвестная сущность &e; (байт 3)"},
      {"<r>&#0;</r>", "<-1:r!ссылка на недопустимый символ (байт 3)"},
      {"<r v=\"1\" v=\"2\"/>", "!повторённый атрибут (байт 0)"},
      {"<r v=1/>", "!значение атрибута без кавычек (байт 0)"},
      {"<q:r/>", "!необъявленный префикс q (байт 0)"},
      {"text", "!текст вне корневого элемента (байт 0)"},
      {"", "!нет корневого элемента (байт 0)"},
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><r/>",
       "!кодировка windows-1251 (читается только UTF-8) (байт 0)"},
  };
  for (const auto& [doc, expected] : cases)
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
      EXPECT_EQ(Trace(doc, step), expected) << doc << " in pieces of " << step;

  std::string deep;
  for (int i = 0; i < xls::xml::XmlReader::kMaxDepth + 1; ++i) deep += "<a>";
  std::string deep_value;
  for (int i = 0; i < xls::xml::XmlReader::kMaxDepth; ++i) deep_value += "<a>";
  deep_value += "<v>1</v>";

  // The shortcut for a plain child reads what the tokens say, and leaves everything else, split
  // or not, to them: attributes, references, CR, other elements inside, mismatched or spaced
  // tags, prefixes, other namespaces, depth.
  const std::string shortcut_cases[] = {
      "<c xmlns=\"urn:a\"><v>12</v><v></v><v/><v>1</v><v>2</v></c>",
      "<c xmlns=\"urn:b\"><v>x y</v></c>",
      "<r><c><v a=\"1\">x</v></c><c><v >x</v></c><c><v>x</v ></c><c><vv>x</vv></c>"
      "<c><v>a&amp;b</v></c><c><v>a\r\nb</v></c></r>",
      "<r xmlns:q=\"urn:a\"><c><q:v>1</q:v></c><c><v>x<w/>y</v></c><c><v><![CDATA[z]]></v></c></r>",
      "<c><v>1</w></c>",
      "<c><v>1</v>",
      "<c><v>1</v></c></c>",
      deep_value,
  };
  for (const std::string& doc : shortcut_cases)
    for (std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20})
      EXPECT_EQ(Trace(doc, step, true), Trace(doc, step)) << doc << " in pieces of " << step;
  EXPECT_EQ(Trace(shortcut_cases[0], 1 << 20, true), "<0:c<0:v'12'><0:v><0:v><0:v'1'><0:v'2'>>");

  const std::string got = Trace(deep, 64);
  EXPECT_EQ(got.substr(got.find('!')), "!слишком глубокая вложенность элементов (байт 768)");
}

// Hostile shapes that once cost the square of their size: a tag with many attributes, each
// compared with every other for a repeat, and many namespace declarations, each looked through
// for every prefix and at every end of an element under them. Each must cost its number.
TEST(XmlReader, ManyAttributesAndDeclarationsCostTheirNumber) {
  constexpr int kMany = 5000;
  std::string attributes = "<r";
  for (int i = 0; i < kMany; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  attributes += "/>";
  std::string declarations = "<r xmlns:p0=\"urn:a\"";
  for (int i = 1; i < kMany; ++i) declarations += " xmlns:p" + std::to_string(i) + "=\"urn:b\"";
  declarations += ">";
  for (int i = 0; i < kMany; ++i) declarations += "<p0:e xmlns:q=\"urn:b\"/>";
  declarations += "</r>";
  const std::string_view uris[] = {"urn:a", "urn:b"};
  // The elements in urn:a: none among the attributes, every child among the declarations.
  const std::pair<std::string, int> docs[] = {{attributes, 0}, {declarations, kMany}};
  for (const auto& [doc, expected] : docs) {
    xls::xml::XmlReader xml(std::string(doc), 0, nullptr, true, "t.xml", uris);
    int in_a = 0;
    for (;;) {
      ASSERT_TRUE(xml.Next().ok());
      if (xml.Kind() == xls::xml::XmlReader::Token::Eof) break;
      if (xml.Kind() == xls::xml::XmlReader::Token::Start && xml.Ns() == 0) ++in_a;
    }
    EXPECT_EQ(in_a, expected);
    // Compared with every other, they would take some 12,500,000.
    EXPECT_LT(xml.Comparisons(), std::uint64_t{100} * kMany);
  }
}

}  // namespace
