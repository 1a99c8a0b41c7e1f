// Large XML parts read in pieces on several threads: the pieces' tokens and cells must be those
// of the reading in one piece, and a cut that falls inside markup must send the part back to
// be read in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "describe_value.h"
#include "open_workbook.h"
#include "support/samples.h"
#include "support/stored_zip.h"
#include "workbook_cells.h"
#include "xml_pieces.h"

namespace {

class Bytes final : public xls::container::ChunkInput {
 public:
  explicit Bytes(std::string text) : text_(std::move(text)) {}
  xls::Status Read(std::span<std::uint8_t> out, std::size_t& got) override {
    got = std::min(out.size(), text_.size() - at_);
    std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(at_), got, out.begin());
    at_ += got;
    return xls::Status::Ok();
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

constexpr std::string_view kUris[] = {"urn:a", "urn:b"};

// The tokens up to Eof as "<ns:local[v]", ">", "'text'", or "!" and the error.
bool Trace(xls::xml::XmlReader& xml, std::string& out) {
  while (true) {
    const xls::Status s = xml.Next();
    if (!s.ok()) {
      out += "!" + s.message;
      return false;
    }
    switch (xml.Kind()) {
      case xls::xml::XmlReader::Token::Start:
        out += "<" + std::to_string(xml.Ns()) + ":" + std::string(xml.Local());
        if (const auto v = xml.Attr(xls::xml::XmlReader::kNoNs, "v"))
          out += "[" + std::string(*v) + "]";
        break;
      case xls::xml::XmlReader::Token::End:
        out += ">";
        break;
      case xls::xml::XmlReader::Token::Text:
        out += "'" + std::string(xml.Text()) + "'";
        break;
      case xls::xml::XmlReader::Token::Eof:
        return true;
    }
  }
}

std::string TraceWhole(const std::string& doc) {
  Bytes in(doc);
  xls::xml::XmlReader xml(in, "t.xml", {kUris[0], kUris[1]});
  std::string out;
  Trace(xml, out);
  return out;
}

// The pieces' traces one after another.
std::string TracePieces(const std::string& doc, const xls::ReadOptions& options, bool& joined) {
  Bytes in(doc);
  xls::xml::XmlPieces job{in, options, "t.xml", kUris, "row"};
  std::deque<std::string> traces;
  // Joined as they come, in order, while later pieces are still being read.
  std::string out;
  joined = job.Read(
      traces, [](std::string& trace, xls::xml::XmlReader& xml) { return Trace(xml, trace); },
      [&out](std::string& trace) { out += trace; });
  return out;
}

TEST(XmlPieces, CutsBeforeEveryRowOrReadsInOnePiece) {
  const std::pair<std::string, bool> cases[] = {
      // Declaration, byte order mark, comments and text between the pieces; the root's
      // namespace, a default namespace declared on one row only, elements named like the cut.
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- a --><r xmlns=\"urn:a\"><head/>\n<row v=\"1\">x"
       "</row>\n<row v='2'/><!-- b --><row><c xmlns=\"urn:b\"/><rows/><rowx/></row>"
       "<row xmlns=\"urn:b\"><c/></row><row\n/><tail/></r>",
       true},
      // A prefixed document: the cuts come before the prefixed name.
      {"<x:r xmlns:x=\"urn:a\" xmlns:y=\"urn:b\"><x:row><y:c>1</y:c></x:row><x:row/><row/>"
       "<x:row>&amp;<![CDATA[]]></x:row></x:r>",
       true},
      // Cuts that fall inside a comment, CDATA, a processing instruction, an attribute value,
      // or inside a row: the pieces do not fit, and the whole is read in one piece.
      {"<r><row/><!-- <row> --><row/></r>", false},
      {"<r><row><![CDATA[ <row/> ]]></row><row/></r>", false},
      {"<r><row/><?pi <row/> ?><row/></r>", false},
      {"<r><row v=\"<row/>\"/><row/></r>", false},
      {"<r><row><row/></row><row/></r>", false},
      // A prefix declared on a row and used after it: refused, in one piece as in pieces.
      {"<r><row xmlns:q=\"urn:b\"/><row><q:c/></row></r>", false},
      // Errors in a piece, or at the end.
      {"<r><row/><row>&e;</row><row/></r>", false},
      {"<r><row/><row></r>", false},
      {"<r><row/><row/>", false},
      {"<r><row/></r><row/>", false},
      // A comment shorter than the longest markup opening, at the end of a piece, is let
      // pass in one piece.
      {"<r><row/><!----><row/></r>", false},
      // No row: read in one piece.
      {"<r><c/></r>", false},
  };
  for (const unsigned workers : {1u, 3u}) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{12}, std::size_t{1} << 20}) {
      for (const auto& [doc, fits] : cases) {
        bool joined = false;
        const std::string pieces =
            TracePieces(doc, {.workers = workers, .xml_piece_bytes = piece}, joined);
        // Pieces of one byte are cut before every row; longer ones may pass a bad cut by.
        if (piece == 1) {
          EXPECT_EQ(joined, fits) << doc << " in pieces of " << piece;
        }
        if (joined) {
          EXPECT_EQ(pieces, TraceWhole(doc)) << doc << " in pieces of " << piece;
        }
      }
    }
  }
}

using testutil::Cells;
using testutil::CellsFile;
using testutil::StoredZip;

std::string Package(const std::string& sheet, const std::string& strings,
                    const std::string& styles = {}) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
      "relationships\">";
  return StoredZip({
      {"_rels/.rels", rels + "<Relationship Id=\"r1\" Type=\"" + rel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/_rels/workbook.xml.rels",
       rels + "<Relationship Id=\"r1\" Type=\"" + rel +
           "/worksheet\" Target=\"sheet.xml\"/><Relationship Id=\"r2\" Type=\"" + rel +
           "/sharedStrings\" Target=\"strings.xml\"/>" +
           (styles.empty()
                ? ""
                : "<Relationship Id=\"r3\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>") +
           "</Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"" +
           rel + "\"><sheets><sheet name=\"a\" sheetId=\"1\" r:id=\"r1\"/></sheets></workbook>"},
      {"xl/sheet.xml", sheet},
      {"xl/strings.xml", strings},
      {"xl/styles.xml", styles},
  });
}

// The same read on one thread with every cell and string read by the tokenizer.
std::string CellsByTokens(const std::string& zip) {
  return Cells(zip, {.workers = 1, .shortcuts = false});
}

// On three threads, cut before every row and string.
const xls::ReadOptions kEveryCut{.workers = 3, .xml_piece_bytes = 1};

TEST(XmlPieces, WorksheetAndStringsReadAsInOnePiece) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string strings = "<sst xmlns=\"" + main +
                              "\"><si><t>one</t></si><si><r><t>t</t></r><r><t>wo</t></r>"
                              "<rPh><t>x</t></rPh></si><si><t/></si><si><t>Жж😀</t></si></sst>";
  const std::string head = "<worksheet xmlns=\"" + main + "\"><sheetData>";
  const std::string tail = "</sheetData></worksheet>";
  const std::pair<std::string, bool> sheets[] = {
      // Shared and inline strings (one that code page 1251 holds, one it does not), numbers
      // that are kept whole, in hundredths and as doubles, booleans, errors, formula texts;
      // rows out of order, a cell given twice (the later one counts), cells without a
      // reference after one with it.
      {head +
           "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>1</v></c><c r=\"B3\"><v>1.5e300</v></c></row>"
           "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Жж😀</t></is></c><c><v>2.25</v></c>"
           "<c t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v></c></row>"
           "<row r=\"3\"><c r=\"A3\" t=\"str\"><v>later</v></c><c t=\"s\"><v>3</v></c></row>"
           "<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>Жж😀</t></is></c>"
           "<c t=\"s\"><v>0</v></c><c t=\"s\"><v>2</v></c></row>" +
           tail,
       true},
      // A prefixed worksheet.
      {"<x:worksheet xmlns:x=\"" + main +
           "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row>"
           "<x:row r=\"2\"><x:c r=\"B2\"><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>",
       true},
      // A row without its number counts on the row before: read in one piece.
      {head + "<row r=\"1\"><c><v>1</v></c></row><row><c><v>2</v></c></row>" + tail, false},
      // A cell that fails in a piece: the same refusal as in one piece.
      {head + "<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>x</v></c></row>" + tail, false},
      // A shared string number past the last string, found once both are read: the pieces fit,
      // and the worksheet is read again in one piece for the refusal.
      {head + "<row r=\"1\"><c t=\"s\"><v>4</v></c></row><row r=\"2\"/>" + tail, true},
  };
  // The shared strings are read beside the worksheet; when their pieces do not fit, or they
  // are refused, the worksheet must still come out as in one piece.
  const std::string other_strings[] = {
      "<sst xmlns=\"" + main + "\"><si><t>a</t></si><!-- <si> --><si><t>b</t></si></sst>",
      "<sst xmlns=\"" + main + "\"><si><t>a</t></si><si><t>&e;</t></si></sst>",
  };
  for (const auto& [sheet, fits] : sheets) {
    for (const std::string& text : other_strings) {
      const std::string zip = Package(sheet, text);
      EXPECT_EQ(Cells(zip, kEveryCut), Cells(zip, {.workers = 1})) << sheet << text;
    }
    const std::string zip = Package(sheet, strings);
    xls::ReadStatistics statistics;
    xls::ReadOptions options = kEveryCut;
    options.statistics = &statistics;
    EXPECT_EQ(Cells(zip, options), Cells(zip, {.workers = 1})) << sheet;
    // The strings always fit; the worksheet as the case says.
    EXPECT_EQ(statistics.joined, fits ? 2u : 1u) << sheet;
    EXPECT_EQ(statistics.read_again, fits ? 0u : 1u) << sheet;
  }
}

// A row with 128,000 attributes (a 343 KB .xlsx once took a minute): read, or refused for one
// repeated among them.
TEST(XmlPieces, RowWithManyAttributesReadsOrIsRefused) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const auto sheet = [&](const std::string& row_attributes) {
    return "<worksheet xmlns=\"" + ns + "\"><sheetData><row r=\"1\"" + row_attributes +
           "><c r=\"A1\"><v>7</v></c></row></sheetData></worksheet>";
  };
  const std::string strings = "<sst xmlns=\"" + ns + "\"/>";
  std::string many;
  for (int i = 0; i < 128'000; ++i) many += " a" + std::to_string(i) + "=\"\"";
  EXPECT_EQ(Cells(Package(sheet(many), strings)), Cells(Package(sheet(""), strings)));
  const std::string refused = Cells(Package(sheet(many + " a999=\"\""), strings));
  EXPECT_NE(refused.find("повторённый атрибут"), std::string::npos) << refused.substr(0, 200);
}

// Every .xlsx and .xlsm of `dir` read in one piece, by tokens alone and in pieces, alike; the
// parts whose pieces fitted.
unsigned ExpectFilesReadAlike(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".xlsx" || ext == ".xlsm") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  xls::ReadStatistics statistics;
  for (const auto& file : files) {
    const std::string whole = CellsFile(file, {.workers = 1});
    EXPECT_EQ(CellsFile(file, {.workers = 1, .shortcuts = false}), whole)
        << file << " read by tokens alone";
    for (const std::size_t size : {std::size_t{100}, std::size_t{1000}}) {
      EXPECT_EQ(CellsFile(file, {.workers = 4, .xml_piece_bytes = size, .statistics = &statistics}),
                whole)
          << file << " in pieces of " << size;
    }
  }
  return statistics.joined;
}

// The small pieces cut the fixtures' parts too.
TEST(XmlPieces, FixturesReadAsInOnePieceAndByTokens) {
  EXPECT_GT(ExpectFilesReadAlike(SOURCE_DIR "/tests/data/xls"), 4u);
}

// The parts of most real-world workbooks are large enough to be cut (a few are read again:
// refused, or rows without numbers).
TEST(XmlPiecesSamples, ReadAsInOnePieceAndByTokens) {
  const auto dir = testutil::SamplesDir("workbook-samples");
  if (dir.empty()) GTEST_SKIP() << testutil::NoSamples("workbook-samples");
  EXPECT_GT(ExpectFilesReadAlike(dir), 36u);
}

// Cells scanned whole must read as the tokenizer reads them, whatever form a cell takes and
// wherever it falls: among the common ones, across the first buffer's end, in pieces. Each
// trigger below is tried at every place.
void ExpectTriggersReadAsByTokens(const std::vector<std::string>& triggers) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string strings =
      "<sst xmlns=\"" + main + "\"><si><t>a</t></si><si><t>b</t></si></sst>";
  const std::string styles =
      "<styleSheet xmlns=\"" + main +
      "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"#,##0.00&quot;р.&quot;\"/>"
      "</numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
      "<xf numFmtId=\"164\"/></cellXfs></styleSheet>";
  const std::string head = "<worksheet xmlns=\"" + main + "\" xmlns:x=\"" + main + "\"><sheetData>";
  const std::string tail = "</sheetData></worksheet>";
  // The common forms, each at every place of a trigger below.
  const std::vector<std::string> common = {
      R"(<c r="A1" t="s"><v>1</v></c>)",
      R"(<c r="B1" s="1"><v>40000.5</v></c>)",
      R"(<c r="C1" s="2" t="n"><v>12.34</v></c>)",
      R"(<c r="D1"/>)",
      R"(<c t="b" r="E1"><v>1</v></c>)",
      R"(<c s="1"><v>-7E2</v></c>)",
      R"(<c r="G1" t="e"><v>#N/A</v></c>)",
      R"(<c r="H1" t="str"><v>Жж😀</v></c>)",
      R"(<c r="I1" s="9" t="n"></c>)",
      R"(<c r="J1" t="d"><v>2024-02-29</v></c>)",
      R"(<c r="K1"><v></v></c>)",
      R"(<c r="L1" t="s" />)",
      R"(<c r="N1" t="inlineStr"><is><t>Ж&#1078;&#x1F600;&lt;</t></is></c>)",
  };
  const auto read = [&](const std::string& cells, std::size_t pad) {
    // `pad` spaces before the cells move them across the reader's first buffer of 64 KiB.
    const std::string sheet = head + "<row r=\"1\">" + std::string(pad, ' ') + cells +
                              "</row><row r=\"2\">" + cells + "</row>" + tail;
    const std::string zip = Package(sheet, strings, styles);
    const std::string tokens = CellsByTokens(zip);
    EXPECT_EQ(Cells(zip, {.workers = 1}), tokens) << cells << " after " << pad;
    return tokens;
  };
  for (const std::string& trigger : triggers) {
    for (std::size_t at = 0; at <= common.size(); ++at) {
      std::string cells;
      for (std::size_t i = 0; i < common.size(); ++i) cells += (i == at ? trigger : "") + common[i];
      if (at == common.size()) cells += trigger;
      const std::string tokens = read(cells, 0);
      // In pieces, cut before each row.
      const std::string sheet = head + "<row r=\"1\">" + cells + "</row><row r=\"2\">" + cells +
                                "</row><row r=\"3\">" + cells + "</row>" + tail;
      const std::string zip = Package(sheet, strings, styles);
      EXPECT_EQ(Cells(zip, kEveryCut), CellsByTokens(zip)) << cells << " in pieces";
    }
    // Across the end of the first buffer at every byte of the trigger and the cell after it.
    const std::string cells = common[0] + trigger + common[1];
    const std::size_t before = head.size() + std::string("<row r=\"1\">").size() + common[0].size();
    for (std::size_t cut = 0; cut <= trigger.size() + common[1].size(); ++cut)
      read(cells, 65536 - before - cut);
  }
}

TEST(XmlCellScan, EveryFormReadsAsByTokens) {
  ExpectTriggersReadAsByTokens({
      // Read the same by the tokenizer: references, content, spacing and quoting the scan
      // leaves to it, prefixes, other namespaces and elements, comments.
      R"(<c r="M1"><v>&#49;2</v></c>)",
      R"(<c r="M&#49;"><v>1</v></c>)",
      R"(<c r="M1" t="s&#39;"><v>1</v></c>)",
      R"(<c r="M1"><f>A1</f><v>2</v></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>x&amp;y</t></is></c>)",
      R"(<x:c r="M1"><x:v>3</x:v></x:c>)",
      R"(<c r="M1"><x:v>4</x:v></c>)",
      R"(<c r="M1"><!--x--><v>5</v></c>)",
      R"(<c r="M1"><v>6<!--x--></v></c>)",
      R"(<!-- <c r="M1"><v>7</v></c> -->)",
      "<c r='M1'><v>8</v></c>",
      R"(<c r = "M1"><v>9</v></c>)",
      "<c\tr=\"M1\"\n s=\"1\"\r\n><v>10</v></c>",
      R"(<c r="M1" cm="1"><v>11</v></c>)",
      R"(<c xmlns="urn:other" r="M1"><v>12</v></c>)",
      "<c r=\"M1\"><v>13\r</v></c>",
      R"(<c r="M1"><v> 14 </v></c>)",
      "\n  <c r=\"M1\"><v>15</v></c>\n",
      R"(<c r="M1"><v/></c>)",
      R"(<c r="M1"><v><![CDATA[16]]></v></c>)",
      R"(<c r="M1"><v>17</v ></c >)",
      R"(<c r="M1"><v>18</v><extLst/></c>)",
      R"(<c r="M1"><v>19</v> </c>)",
      R"(<c r="M1"> <v>20</v></c>)",
      R"(<cx r="M1"><v>21</v></cx>)",
      R"(<c r="M1" s="1"/ >)",
      R"(<c r="IW1"><v>22</v></c>)",
      R"(<c r="M1" t="s"><v>01</v></c>)",
      R"(<c r="m1" s="x"><v>23</v></c>)",
      R"(<c r="M1" s="1" t="n" ><v>24</v></c>)",
      "<c r=\"M1\" t=\"e\"><v>#DIV/0!</v></c>",
      R"(<c r="M1" t="b"><v>true</v></c>)",
      R"(<c r="M1" t="inlineStr"><is><t xml:space="preserve"> a </t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t></t></is></c>)",
      "<c r=\"M1\" t=\"inlineStr\"><is><t>a\r\nb&#13;</t></is></c>",
      R"(<c r="M1" t="inlineStr"><is><r><t>a</t></r><r><t>b</t></r></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>a</t><rPh><t>b</t></rPh></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>a</t></is><v>1</v></c>)",
      R"(<c r="M1" t="inlineStr"><is><t/></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><x:t>a</x:t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t xml:space='preserve'>a</t></is></c>)",
      R"(<c r="M1" t="s"><is><t>a</t></is></c>)",
      R"(<c r="M1"><is><t>&#1078;</t></is></c>)",
  });
}

// Refused, by both alike.
TEST(XmlCellScan, EveryRefusalIsAsByTokens) {
  ExpectTriggersReadAsByTokens({
      R"(<c r="M1" t="inlineStr"><is><t>a&#0;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>a&#xD800;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>a&#1078</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>a&e;</t></is></c>)",
      "<c r=\"M1\" t=\"inlineStr\"><is><t>\xC3(</t></is></c>",
      R"(<c r="M1"><v>&e;</v></c>)",
      R"(<y:c r="M1"><v>1</v></y:c>)",
      R"(<c r="M1" r="M1"><v>1</v></c>)",
      R"(<c r="M1><v>1</v></c>)",
      R"(<c r="M<1"><v>1</v></c>)",
      R"(<c r="M1"s="1"><v>1</v></c>)",
      R"(<c r="M1"><v>1</x></c>)",
      R"(<c r="M1"><v>1</v></d>)",
      R"(<c r="1M"><v>1</v></c>)",
      R"(<c r="M1"><v>x</v></c>)",
      R"(<c r="M1" t="q"><v>1</v></c>)",
      R"(<c r="M1" t="s"><v>2</v></c>)",
      R"(<c r="A1048577"><v>1</v></c>)",
      R"(<c r="M1" t="b"><v>yes</v></c>)",
      R"(<c r="M1"><v>1</v>)",
      R"(<c r="M1" t="d"><v>2024-13-01</v></c>)",
      R"(<c r="M1" t="str"><v>)"
      "\xC3(</v></c>",
  });
}

// Inline strings with references, decoded straight to UTF-16: mixed with UTF-8 of every
// length, each kind of reference, escapes, a reference as long as one can be, and the t values
// the scan compares at once. Apart from the forms above, as each test of these takes minutes
// under the sanitizers.
TEST(XmlCellScan, ReferencesReadAsByTokens) {
  ExpectTriggersReadAsByTokens({
      R"(<c r="M1" t="inlineStr"><is><t>Жж&#1078;ж😀&#x1f600;&#xAbC;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&quot;&apos;&gt;&amp;&lt;&#9;&#10;&#13;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#1078;_x0041__x00</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t xml:space="preserve"> &#0000001078; </t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#x10FFFF;&#xFFFD;&#xE000;&#xD7FF;&#32;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#0009;&#0010;&#0013;&#9999;&#0032;&#00009;</t></is></c>)",
      R"(<c r="M1" t="inlineStrX"><is><t>a</t></is></c>)",
      R"(<c r="M1" t="inlineStr&#32;"><is><t>a</t></is></c>)",
      R"(<c r="M1" t="inlineStr" s="1"><is><t>a</t></is></c>)",
  });
}

// Refused, by both alike: UTF-8 cut short or bad next to a reference, references refused.
TEST(XmlCellScan, ReferenceRefusalsAreAsByTokens) {
  ExpectTriggersReadAsByTokens({
      "<c r=\"M1\" t=\"inlineStr\"><is><t>\xD0&#1072;</t></is></c>",
      "<c r=\"M1\" t=\"inlineStr\"><is><t>&#1072;\xD0</t></is></c>",
      "<c r=\"M1\" t=\"inlineStr\"><is><t>&#1072;\xED\xA0\x80</t></is></c>",
      "<c r=\"M1\" t=\"inlineStr\"><is><t>&#1072;\xC0\x80</t></is></c>",
      "<c r=\"M1\" t=\"inlineStr\"><is><t>&#1072;\xF4\x90\x80\x80</t></is></c>",
      R"(<c r="M1" t="inlineStr"><is><t>&#X41;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#x;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#12a;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#1114112;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#xFFFE;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#8;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#0008;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#0000;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#00000001078;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#1078;&;</t></is></c>)",
      R"(<c r="M1" t="inlineStr"><is><t>&#1078;&#1078</t></is></c>)",
  });
}

// The same for shared strings scanned whole.
TEST(XmlCellScan, EveryStringReadsAsByTokens) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::vector<std::string> common = {
      "<si><t>a</t></si>",
      "<si><t xml:space=\"preserve\"> b </t></si>",
      "<si><t>Жж😀</t></si>",
      "<si><t></t></si>",
  };
  const std::vector<std::string> triggers = {
      // Read the same by the tokenizer.
      "<si><t/></si>",
      "<si><r><t>x</t></r><r><t>y</t></r></si>",
      "<si><t>a&amp;b</t></si>",
      "<si><t>a\r\nb</t></si>",
      "<si><t xml:space='preserve'>x</t></si>",
      "<si><t xml:space=\"default\">x</t></si>",
      "<si> <t>x</t></si>",
      "<si><t>x</t> </si>",
      "<si><t>x</t><rPh><t>y</t></rPh></si>",
      "<x:si><x:t>x</x:t></x:si>",
      "<si><t>x<!--c--></t></si>",
      "<si><t><![CDATA[x]]></t></si>",
      "<si><t>_x0041_</t></si>",
      "<si xmlns=\"urn:o\"><t>x</t></si>",
      "<si><t>x</t></si >",
      "\n<si><t>x</t></si>\n",
      "<si><t a=\"1\">x</t></si>",
      "<si/>",
      "<!-- <si><t>x</t></si> -->",
      "<sx><t>x</t></sx>",
      // Refused, by both alike.
      "<si><t>x</t></sx>",
      "<si><t>\xC3(</t></si>",
      "<si><t>&e;</t></si>",
      "<si><t>x</u></si>",
      "<si><t>x</t>",
      "<y:si><t>x</t></y:si>",
      "<si><t>x<</t></si>",
  };
  const auto read = [&](const std::string& items, std::size_t pad, bool pieces) {
    const std::string strings = "<sst xmlns=\"" + main + "\" xmlns:x=\"" + main + "\">" +
                                std::string(pad, ' ') + items + "</sst>";
    std::string sheet = "<worksheet xmlns=\"" + main + "\"><sheetData>";
    for (std::size_t i = 0; i <= common.size(); ++i)
      sheet += "<row r=\"" + std::to_string(i + 1) + "\"><c t=\"s\"><v>" + std::to_string(i) +
               "</v></c></row>";
    const std::string zip = Package(sheet + "</sheetData></worksheet>", strings);
    const std::string tokens = CellsByTokens(zip);
    const xls::ReadOptions options =
        pieces ? kEveryCut : xls::ReadOptions{.workers = 1, .xml_piece_bytes = 1 << 20};
    EXPECT_EQ(Cells(zip, options), tokens)
        << items << " after " << pad << (pieces ? " in pieces" : "");
  };
  for (const std::string& trigger : triggers) {
    for (std::size_t at = 0; at <= common.size(); ++at) {
      std::string items;
      for (std::size_t i = 0; i < common.size(); ++i) items += (i == at ? trigger : "") + common[i];
      if (at == common.size()) items += trigger;
      read(items, 0, false);
      read(items, 0, true);
    }
    // Across the end of the first buffer at every byte of the trigger and the string after it.
    const std::size_t before = ("<sst xmlns=\"" + main + "\" xmlns:x=\"" + main + "\">").size();
    for (std::size_t cut = 0; cut <= trigger.size() + common[0].size(); ++cut)
      read(trigger + common[0], 65536 - before - cut, false);
  }
}

}  // namespace
