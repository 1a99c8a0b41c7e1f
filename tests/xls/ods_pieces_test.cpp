// The first table of an OpenDocument spreadsheet read in pieces on several threads: every cell
// and every refusal must be those of the reading in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/stored_zip.h"
#include "workbook_cells.h"
#include "xml_pieces.h"

namespace {

using testutil::Cells;
using testutil::CellsFile;
using testutil::StoredZip;

// A spreadsheet whose body is `body`, the table namespace bound to `t` and the others to
// office, text and calcext.
std::string Ods(const std::string& body, const std::string& t = "table") {
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:" +
      t +
      "=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
      "<office:body><office:spreadsheet>" +
      body + "</office:spreadsheet></office:body></office:document-content>";
  return StoredZip(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

std::string Row(const std::string& cells, const std::string& attrs = "") {
  return "<table:table-row" + attrs + ">" + cells + "</table:table-row>";
}

std::string Num(const std::string& v, const std::string& attrs = "") {
  return "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"" + attrs +
         "><text:p>" + v + "</text:p></table:table-cell>";
}

TEST(OdsPieces, CutBeforeEveryRowReadAsInOnePiece) {
  const std::string kinds =
      Row("<table:table-cell office:value-type=\"string\"><text:p>one</text:p>"
          "<text:p>two<text:s text:c=\"3\"/>x<text:tab/>y<text:line-break/>Жж😀</text:p>"
          "</table:table-cell>"
          "<table:table-cell office:value-type=\"string\" office:string-value=\"stored\">"
          "<text:p>shown</text:p></table:table-cell>"
          "<table:table-cell><text:p>typeless</text:p></table:table-cell>"
          "<table:table-cell office:value-type=\"currency\" office:value=\"12.345\"/>"
          "<table:table-cell office:value-type=\"date\" office:date-value=\"2006-01-01T12:00:00\"/>"
          "<table:table-cell office:value-type=\"time\" office:time-value=\"PT36H30M\"/>"
          "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
          "<table:table-cell office:value-type=\"float\" office:value=\"1\" "
          "calcext:value-type=\"error\"><text:p>#N/A</text:p></table:table-cell>"
          "<table:table-cell office:value-type=\"percentage\" office:value=\"0.25\"/>");
  // Repeated columns, covered cells, rows repeated with and without values.
  const std::string repeats =
      Row(Num("7", " table:number-columns-repeated=\"2\"") +
          "<table:covered-table-cell office:value-type=\"float\" office:value=\"8\"/>" +
          "<table:table-cell table:number-columns-repeated=\"250\"/>" + Num("9") + Num("10")) +
      Row("", " table:number-rows-repeated=\"1000000\"") +
      Row(Num("5") + Num("6"), " table:number-rows-repeated=\"3\"") + Row(Num("11"));
  const std::string second = "<table:table table:name=\"b\">" + Row(Num("99")) +
                             Row(Num("98"), " table:number-rows-repeated=\"5\"") + "</table:table>";
  const std::string first = "<table:table table:name=\"a\">";
  const std::string end = "</table:table>";
  // Whether the pieces are joined: true, false, or either, as the threads' timing has it.
  constexpr int kEither = 2;
  const std::pair<std::string, int> cases[] = {
      {Ods(first + kinds + repeats + Row(Num("1")) + end + second), true},
      // The second table right after a cut; a table with one row before a second.
      {Ods(first + repeats + end + second), true},
      {Ods(first + Row(Num("1")) + end + second), true},
      // Columns and a header before the rows; other elements between rows.
      {Ods(first + "<table:table-column table:number-columns-repeated=\"3\"/>" + Row(Num("1")) +
           "<table:named-range/>" + Row(Num("2")) + end),
       true},
      // Another prefix for the table namespace.
      {Ods("<t:table t:name=\"a\"><t:table-row><t:table-cell office:value-type=\"float\" "
           "office:value=\"1\"/></t:table-row><t:table-row t:number-rows-repeated=\"2\">"
           "<t:table-cell office:value-type=\"float\" office:value=\"2\"/></t:table-row>"
           "</t:table><t:table><t:table-row><t:table-cell office:value-type=\"float\" "
           "office:value=\"3\"/></t:table-row></t:table>",
           "t"),
       true},
      // Rows up to the last a sheet holds, counted across pieces; one past it refused (the
      // pieces fit, and the refusal comes from the reading in one piece).
      {Ods(first + Row("", " table:number-rows-repeated=\"1048575\"") + Row(Num("1")) + end), true},
      {Ods(first + Row(Num("1")) + Row("", " table:number-rows-repeated=\"1048574\"") +
           Row(Num("1"), " table:number-rows-repeated=\"2\"") + end),
       true},
      {Ods(first + Row("", " table:number-rows-repeated=\"1000000000\"") + Row(Num("1")) + end),
       true},
      // Repeated values past what a file may unfold into, each row within it: no piece unfolds
      // them (each could take that much memory), the reading in one piece refuses them.
      {Ods(first +
           Row(Num("1", " table:number-columns-repeated=\"256\""),
               " table:number-rows-repeated=\"40000\"") +
           Row(Num("1", " table:number-columns-repeated=\"256\""),
               " table:number-rows-repeated=\"40000\"") +
           end),
       false},
      // Repeated values within what a file may unfold into, more than a piece unfolds.
      {Ods(first + Row(Num("1")) +
           Row(Num("2", " table:number-columns-repeated=\"200\""),
               " table:number-rows-repeated=\"100\"") +
           Row(Num("3")) + end),
       false},
      // A damaged value in a later piece; one in the second table, which is never read (unless
      // a thread took its piece before the table's end was found: then read again).
      {Ods(first + Row(Num("1")) + Row(Num("x")) + end), false},
      {Ods(first + Row(Num("1")) + end + "<table:table>" + Row(Num("x")) + end), kEither},
      // Header rows (repeated on printed pages) before the others: the first piece takes them.
      {Ods(first + "<table:table-header-rows>" + Row(Num("1")) + Row(Num("2")) +
           "</table:table-header-rows>" + Row(Num("3")) + Row(Num("4")) + end),
       true},
      {Ods(first + "<table:table-header-rows>" + Row(Num("1")) + "</table:table-header-rows>" +
           end + second),
       false},
      // Rows in groups, where the pieces do not begin alike: read in one piece.
      {Ods(first + "<table:table-header-rows>" + Row(Num("1")) + "</table:table-header-rows>" +
           Row(Num("2")) + "<table:table-row-group>" + Row(Num("3")) + Row(Num("4")) +
           "</table:table-row-group>" + end),
       false},
      // No table, or a document that ends inside the table.
      {Ods("<office:text/>"), false},
  };
  for (const auto& [zip, fits] : cases) {
    const std::string whole = Cells(zip, {.workers = 1});
    for (const unsigned workers : {2u, 4u}) {
      for (const std::size_t size : {std::size_t{1}, std::size_t{100}}) {
        xls::ReadStatistics statistics;
        EXPECT_EQ(
            Cells(zip, {.workers = workers, .xml_piece_bytes = size, .statistics = &statistics}),
            whole)
            << zip << " on " << workers << " in pieces of " << size;
        if (size == 1 && fits != kEither) {
          EXPECT_EQ(statistics.joined, fits ? 1u : 0u) << zip;
        }
      }
    }
  }
}

TEST(OdsPieces, RealWorkbooksReadAsInOnePiece) {
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"/tests/data/xls", "/../shared/workbook-samples"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(SOURCE_DIR + std::string(dir), ec))
      if (e.path().extension() == ".ods") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  xls::ReadStatistics statistics;
  for (const auto& file : files) {
    EXPECT_EQ(CellsFile(file, {.workers = 4, .xml_piece_bytes = 1000, .statistics = &statistics}),
              CellsFile(file, {.workers = 1}))
        << file;
  }
  if (files.size() > 10) {
    EXPECT_GT(statistics.joined, files.size() / 2);
  }
}

}  // namespace
