#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "converter.h"
#include "support/testutil.h"
#include "tempdbf.h"
#include "text.h"

using namespace testutil;

namespace {

const std::string kData = TEST_DATA_DIR "/conversion/";

struct Scratch {
  TempDir dir;
  TConverter conv;
  Scratch() {
    SetEnv("LC_ALL", "ru_RU.UTF-8");  // on Windows the user's settings: Russian under the tests
    fs::create_directory(dir.path / "app");
    conv.AppDir = dir / "app/";
    conv.DstFileName = dir / "out.dbf";
    conv.SetConnection();
  }
};

}  // namespace

TEST(Conversion, GoldenTableAndLog) {
  Scratch r;
  r.conv.SrcFileName = kData + "edge.xls";
  std::vector<int> failed;
  r.conv.OnRowFailed = [&failed](const RowFailure& f) { failed.push_back(f.row); };
  LogWatch log;
  ASSERT_TRUE(r.conv.Convert());
  EXPECT_EQ(r.conv.RowCount, 3);
  EXPECT_EQ(r.conv.ErrorCount, 4);
  EXPECT_EQ(failed, (std::vector<int>{8, 9, 10, 11}));
  EXPECT_EQ(MaskDate(ReadFile(r.conv.DstFileName)),
            MaskDate(ReadFile(kData + "edge.expected.dbf")));
  EXPECT_FALSE(fs::exists(r.conv.TempFileName()));
  const std::vector<std::string> expected = {
      "сбой при преобразовании строки 8 { Invalid variant type conversion }",
      "пояснение к строке 8: столбец G (VIN), значение \"#Н/Д\" (значение ошибки): ячейка "
      "содержит значение ошибки #Н/Д (#N/A), а ожидается текст",
      "сбой при преобразовании строки 9 { Invalid variant type conversion }",
      "пояснение к строке 9: столбец Q (мощность), значение \"сто\" (текст): ожидается число",
      "сбой при преобразовании строки 10 { Invalid variant type conversion }",
      "пояснение к строке 10: столбец Q (мощность), значение \"\" (текст): ожидается число",
      "сбой при преобразовании строки 11 { значение не может быть записано в поле POWER: число "
      "не помещается в поле }",
      "пояснение к строке 11: столбец Q (мощность), значение \"12345678\" (число): не "
      "помещается в поле POWER: не больше 6 знаков",
  };
  EXPECT_EQ(LogEntries(log.Text()), expected);
}

TEST(Conversion, GoldenTableFromEveryWorkbookFormat) {
  // The same register saved as Excel 2007+ and OpenDocument gives the same table, byte for byte.
  for (const char* file : {"edge.xlsx", "edge.ods"}) {
    Scratch r;
    r.conv.SrcFileName = kData + file;
    ASSERT_TRUE(r.conv.Convert()) << file;
    EXPECT_EQ(r.conv.RowCount, 3) << file;
    EXPECT_EQ(r.conv.ErrorCount, 4) << file;
    EXPECT_EQ(MaskDate(ReadFile(r.conv.DstFileName)),
              MaskDate(ReadFile(kData + "edge.expected.dbf")))
        << file;
  }
}

TEST(Conversion, DataPastRow65536) {
  // Rows 6 to 70,005 hold vehicles; the run goes on down to the first empty row.
  Scratch r;
  r.conv.SrcFileName = kData + "many-rows.ods";
  ASSERT_TRUE(r.conv.Convert());
  EXPECT_EQ(r.conv.RowCount, 70000);
  EXPECT_EQ(r.conv.ErrorCount, 0);
  EXPECT_EQ(fs::file_size(r.conv.DstFileName), 1793u + 695u * 70000 + 1);
}

TEST(Conversion, TwoRunsInOneProcessAreIndependent) {
  Scratch r;
  r.conv.SrcFileName = kData + "edge.xls";
  ASSERT_TRUE(r.conv.Convert());
  const std::string first = ReadFile(r.conv.DstFileName);
  ASSERT_TRUE(r.conv.Convert());
  EXPECT_EQ(r.conv.RowCount, 3);
  EXPECT_EQ(r.conv.ErrorCount, 4);
  EXPECT_EQ(MaskDate(ReadFile(r.conv.DstFileName)), MaskDate(first));
}

TEST(Conversion, SourceThatCannotBeReadPublishesNothing) {
  Scratch r;
  WriteFile(r.dir / "notabook.xls", "just text, no workbook");
  WriteFile(r.conv.DstFileName, "old table");
  for (const std::string& src : {r.dir / "missing.xls", r.dir / "notabook.xls"}) {
    r.conv.SrcFileName = src;
    r.conv.RowCount = r.conv.ErrorCount = 9;
    LogWatch log;
    EXPECT_FALSE(r.conv.Convert()) << src;
    EXPECT_EQ(r.conv.RowCount, 0);
    EXPECT_EQ(r.conv.ErrorCount, 0);
    EXPECT_EQ(ReadFile(r.conv.DstFileName), "old table");
    const auto entries = LogEntries(log.Text());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].rfind("не удаётся открыть документ '" + src + "' +LE", 0), 0u)
        << entries[0];
    // The reader's own reason follows, for what the system's error text cannot tell.
    ASSERT_EQ(entries.size(), 2u);
    const std::string reason =
        src == r.dir / "missing.xls" ? "причина: файл не читается" : "причина: это не книга Excel";
    EXPECT_EQ(entries[1].rfind(reason, 0), 0u) << entries[1];
    EXPECT_FALSE(r.conv.OpenError.empty());
  }
}

// The system text of a failed opening belongs to that opening: the code of the system's refusal,
// or code 0 where the file opened but holds no workbook we read, never an earlier error.
TEST(Conversion, OpeningFailureNamesItsOwnError) {
  Scratch r;
  WriteFile(r.dir / "notabook.xls", "just text, no workbook");
  struct Case {
    std::string src;
    int code;
  } const cases[] = {
      {r.dir / "missing.xls", ENOENT},  // ERROR_FILE_NOT_FOUND on Windows: 2 as well
      {r.dir / "notabook.xls", 0},
      {std::string(TEST_DATA_DIR "/xls/truncated_record.xls"), 0},
      {std::string(TEST_DATA_DIR "/xls/xlsx_renamed.xls"), 0},
  };
  for (const Case& c : cases) {
    r.conv.SrcFileName = c.src;
    LogWatch log;
    platform::SetLastError(EAGAIN);  // left over from something earlier
    r.conv.Convert();
    const auto entries = LogEntries(log.Text());
    ASSERT_FALSE(entries.empty()) << c.src;
    EXPECT_EQ(entries[0], "не удаётся открыть документ '" + c.src + "' +LE { " +
                              text::AnsiToUtf8(platform::SystemErrorText(c.code)) + " }");
  }
}

TEST(Conversion, DestinationThatCannotBeWrittenKeepsTheWorkingTable) {
  Scratch r;
  r.conv.SrcFileName = kData + "edge.xls";
  fs::create_directory(r.dir.path / "taken.dbf");
  r.conv.DstFileName = r.dir / "taken.dbf";
  LogWatch log;
  EXPECT_FALSE(r.conv.Convert());
  EXPECT_EQ(r.conv.RowCount, 3);
  EXPECT_NE(log.Text().find("не удаётся записать файл " + r.conv.DstFileName), std::string::npos);
  const std::string working = ReadFile(r.conv.TempFileName());
  EXPECT_EQ(MaskDate(working), MaskDate(ReadFile(kData + "edge.expected.dbf")));
}

TEST(Conversion, WorkingTableThatCannotBeCreated) {
  Scratch r;
  r.conv.SrcFileName = kData + "edge.xls";
  fs::create_directory(r.dir.path / "app/temp.dbf");  // a directory in its place
  WriteFile(r.conv.DstFileName, "old");
  LogWatch log;
  EXPECT_FALSE(r.conv.Convert());
  EXPECT_EQ(r.conv.RowCount, 0);
  EXPECT_EQ(r.conv.ErrorCount, 0);
  EXPECT_EQ(ReadFile(r.conv.DstFileName), "old");
  EXPECT_NE(log.Text().find("сбой при создании временной таблицы temp.dbf +LE"), std::string::npos);
}

#ifndef _WIN32
TEST(Conversion, DataDownToTheLastRowOfTheSheet) {
  // Reads past row 65536 come back empty and end the data there.
  Scratch r;
  r.conv.SrcFileName = r.dir / "full.xls";
  const std::string cmd =
      "/usr/bin/python3 " SOURCE_DIR "/scripts/make_register.py full '" + r.conv.SrcFileName + "'";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "python3-xlwt is missing";
  ASSERT_TRUE(r.conv.Convert());
  EXPECT_EQ(r.conv.RowCount, 65531);
  EXPECT_EQ(r.conv.ErrorCount, 0);
  EXPECT_EQ(fs::file_size(r.conv.DstFileName), 1793u + 695u * 65531 + 1);
}
#endif

TEST(Conversion, EmptyFirstRowPublishesTheTemplate) {
  Scratch r;
  // Every read cell of row 6 is empty: a register with its title rows only.
  r.conv.SrcFileName = r.dir / "heading.xls";
  fs::copy_file(kData + "heading-only.xls", r.conv.SrcFileName);
  ASSERT_TRUE(r.conv.Convert());
  EXPECT_EQ(r.conv.RowCount, 0);
  EXPECT_EQ(r.conv.ErrorCount, 0);
  const auto b = tempdbf::Bytes();
  EXPECT_EQ(ReadFile(r.conv.DstFileName), std::string(b.begin(), b.end()));
}
