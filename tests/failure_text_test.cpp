// Every way a row can fail, one failing cell each: the explanation names the cell's column,
// what the column holds, the value as read and what was wrong, in the log right after the
// failed-row entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "converter.h"
#include "failure_text.h"
#include "support/stored_zip.h"
#include "support/testutil.h"
#include "text.h"

using namespace testutil;

namespace {

// A workbook of Excel 2007+ whose first sheet holds `cells` (each a <c> element) in row 6 after
// a filled column B, and nothing else; its second style is a date.
std::string Workbook(const std::string& cells) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  return StoredZip({
      {"_rels/.rels", rels + "<Relationship Id=\"r1\" Type=\"" + rel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/_rels/workbook.xml.rels",
       rels + "<Relationship Id=\"r1\" Type=\"" + rel +
           "/worksheet\" Target=\"sheet.xml\"/><Relationship Id=\"r3\" Type=\"" + rel +
           "/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"a\" sheetId=\"1\" r:id=\"r1\"/></sheets>"
                              "</workbook>"},
      {"xl/sheet.xml", "<worksheet xmlns=\"" + main +
                           "\"><sheetData><row r=\"6\"><c r=\"B6\" t=\"inlineStr\"><is><t>ООО "
                           "Ромашка</t></is></c>" +
                           cells + "</row></sheetData></worksheet>"},
      {"xl/styles.xml", "<styleSheet xmlns=\"" + main +
                            "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                            "</cellXfs></styleSheet>"},
  });
}

std::string Text(const char* ref, const std::string& utf8) {
  return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + utf8 + "</t></is></c>";
}
std::string Value(const char* ref, const char* type, const char* v, const char* style = "") {
  return std::string("<c r=\"") + ref + "\"" + (*type ? std::string(" t=\"") + type + "\"" : "") +
         (*style ? std::string(" s=\"") + style + "\"" : "") + "><v>" + v + "</v></c>";
}

struct Case {
  const char* name;
  std::string cells;
  FailureKind kind;
  char column;
  std::string explanation;  // UTF-8, after "пояснение к строке 6: "
};

const std::string kLong(100, 'x');

}  // namespace

TEST(FailureText, EachKindOfFailureNamesItsCell) {
  const Case cases[] = {
      {"text in a number column", Text("Q6", "сто"), FailureKind::NotANumber, 'Q',
       "столбец Q (мощность), значение \"сто\" (текст): ожидается число"},
      {"zero-length text in a number column", Text("R6", ""), FailureKind::NotANumber, 'R',
       "столбец R (максимальная масса), значение \"\" (текст): ожидается число"},
      {"long text, cut", Text("Q6", kLong), FailureKind::NotANumber, 'Q',
       "столбец Q (мощность), значение \"" + std::string(60, 'x') +
           "...\" (текст): ожидается число"},
      {"line breaks in a text", Text("R6", "1\n2"), FailureKind::NotANumber, 'R',
       "столбец R (максимальная масса), значение \"1 2\" (текст): ожидается число"},
      {"error value in a text column", Value("G6", "e", "#N/A"), FailureKind::ErrorValue, 'G',
       "столбец G (VIN), значение \"#Н/Д\" (значение ошибки): ячейка содержит значение ошибки "
       "#Н/Д (#N/A), а ожидается текст"},
      {"error value in the region", Value("D6", "e", "#REF!"), FailureKind::ErrorValue, 'D',
       "столбец D (регион), значение \"#ССЫЛКА!\" (значение ошибки): ячейка содержит значение "
       "ошибки #ССЫЛКА! (#REF!), а ожидается текст"},
      {"error value in a number column", Value("Q6", "e", "#DIV/0!"), FailureKind::ErrorValue, 'Q',
       "столбец Q (мощность), значение \"#ДЕЛ/0!\" (значение ошибки): ячейка содержит значение "
       "ошибки #ДЕЛ/0! (#DIV/0!), а ожидается число"},
      {"number too wide for MAXMASSA", Value("R6", "", "1234567"), FailureKind::DoesNotFit, 'R',
       "столбец R (максимальная масса), значение \"1234567\" (число): не помещается в поле "
       "MAXMASSA: не больше 6 знаков"},
      {"text number too wide for POWER", Text("Q6", "1234567"), FailureKind::DoesNotFit, 'Q',
       "столбец Q (мощность), значение \"1234567\" (текст): не помещается в поле POWER: не "
       "больше 6 знаков"},
      {"number out of any range", Value("Q6", "", "1E+300"), FailureKind::DoesNotFit, 'Q',
       "столбец Q (мощность), значение \"1E+300\" (число): не помещается в поле POWER: не больше "
       "6 знаков"},
      {"date too wide for MAXMASSA", Value("R6", "", "2958465.5", "1"), FailureKind::DoesNotFit,
       'R',
       "столбец R (максимальная масса), значение \"31.12.9999 12:00:00\" (дата): не помещается "
       "в поле MAXMASSA: не больше 6 знаков"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SetEnv("LC_ALL", "ru_RU.UTF-8");
    fs::create_directory(dir.path / "app");
    TConverter conv;
    conv.AppDir = dir / "app/";
    conv.DstFileName = dir / "out.dbf";
    conv.SrcFileName = dir / "in.xlsx";
    conv.SetConnection();
    WriteFile(conv.SrcFileName, Workbook(c.cells));
    std::vector<RowFailure> failures;
    conv.OnRowFailed = [&failures](const RowFailure& f) { failures.push_back(f); };
    LogWatch log;
    ASSERT_TRUE(conv.Convert());
    ASSERT_EQ(failures.size(), 1u);
    const RowFailure& f = failures[0];
    EXPECT_EQ(f.row, 6);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.column, c.column);
    const std::string explanation = "пояснение к строке 6: " + c.explanation;
    EXPECT_EQ(text::AnsiToUtf8(failure_text::Explain(f)), explanation);
    // In the log, right after the entry the failed row always had.
    std::vector<std::string> entries = LogEntries(log.Text());
    entries.erase(entries.begin(),
                  std::find_if(entries.begin(), entries.end(), [](const std::string& e) {
                    return e.rfind("сбой при преобразовании строки 6", 0) == 0;
                  }));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0],
              "сбой при преобразовании строки 6 { " + text::AnsiToUtf8(f.message) + " }");
    EXPECT_EQ(entries[1], explanation);
  }
}

// A row that the table refuses as a whole names no cell, only why.
TEST(FailureText, RowTheTableRefuses) {
  RowFailure f;
  f.row = 9;
  f.message = text::Utf8ToAnsi("таблица переполнена: temp.dbf");
  EXPECT_EQ(text::AnsiToUtf8(failure_text::Explain(f)),
            "пояснение к строке 9: запись не добавлена в таблицу: таблица переполнена: temp.dbf");
  const failure_text::Parts p = failure_text::Describe(f);
  EXPECT_TRUE(p.columns.empty());
  EXPECT_TRUE(p.value.empty());
}

// A register's text that a spreadsheet would take for a formula stays text in the list, and
// quotes in it are doubled.
TEST(FailureText, ListKeepsTextsAsText) {
  RowFailure f;
  f.row = 7;
  f.kind = FailureKind::NotANumber;
  f.field = mapping::FieldOfColumn('Q');
  f.column = 'Q';
  f.value = text::Utf8ToAnsi("=HYPERLINK(\"x\")");
  const std::string csv = failure_text::FailuresCsv({f});
  EXPECT_NE(csv.find("\r\n\"7\";\"Q\";\"мощность\";\"'=HYPERLINK(\"\"x\"\")\";\"текст\";"),
            std::string::npos)
      << csv;
}
