// The .xls reader against fixtures made by scripts/make_xls_fixtures.py: what each kind of cell
// reads as, and the error each damaged file must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "biff_reader.h"
#include "byte_source.h"
#include "code_page.h"
#include "describe_value.h"
#include "msexcel.h"
#include "number_format.h"
#include "russian_reason.h"
#include "sheet.h"
#include "text.h"

namespace {

const std::string kDir = SOURCE_DIR "/tests/data/xls/";

Variant Text(const char16_t* s) {
  return Variant::Wide(s);
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

xls::Status ReadFile(const std::string& name, xls::Sheet& sheet) {
  xls::FileSource file;
  std::string error;
  if (!file.Open(kDir + name, error)) return xls::container::Fail(xls::ErrorCode::FileOpen, error);
  return xls::biff::ReadFirstWorksheet(file, sheet);
}

struct CellCase {
  const char* file;
  int row, col;  // 1-based, as ExcelGetCell takes them
  Variant expected;
};

// What each kind of cell reads as. kinds.xls is BIFF8; the same stream is also checked in a
// compound file with 4096-byte sectors and bare, without a compound file.
const std::vector<CellCase>& CellCases() {
  static const std::vector<CellCase> cases = {
      {"kinds.xls", 1, 1, Text(u"Hello")},
      {"kinds.xls", 1, 2, Text(u"Привет")},
      {"kinds.xls", 1, 3, Text(u"")},      // an empty shared string is a text, not a blank
      {"kinds.xls", 2, 1, Variant(3.5)},   // NUMBER
      {"kinds.xls", 2, 2, Variant(42.0)},  // RK integer
      {"kinds.xls", 2, 3, Variant(1.23)},  // RK integer / 100
      {"kinds.xls", 2, 4, Variant(2.5)},   // RK float
      {"kinds.xls", 2, 5, Variant(-7.0)},  // RK negative
      {"kinds.xls", 2, 6, Variant(1.0)},   // MULRK ...
      {"kinds.xls", 2, 7, Variant(2.0)},
      {"kinds.xls", 2, 8, Variant(Date{40000})},         // ... with its own XF
      {"kinds.xls", 3, 1, Variant(Date{45000.25})},      // custom date format
      {"kinds.xls", 3, 2, Variant(Date{1})},             // built-in 14
      {"kinds.xls", 3, 3, Variant(Date{60})},            // Excel's 1900-02-29
      {"kinds.xls", 3, 4, Variant(-1.0)},                // no date before 0
      {"kinds.xls", 3, 5, Variant(Date{1.5})},           // [h]:mm:ss
      {"kinds.xls", 4, 1, Variant(Currency{12345679})},  // [$₽-419], rounded
      {"kinds.xls", 4, 2, Variant(Currency{0})},         // built-in 7; -0.5 → 0
      {"kinds.xls", 4, 3, Variant(Currency{100000})},    // "р."
      {"kinds.xls", 4, 4, Variant(1e300)},               // beyond currency range
      {"kinds.xls", 4, 5, Variant(5.0)},                 // text format "@"
      {"kinds.xls", 5, 1, Variant(true)},
      {"kinds.xls", 5, 2, Variant(false)},
      {"kinds.xls", 5, 3, Variant(SheetError::Null)},
      {"kinds.xls", 5, 4, Variant(SheetError::Div0)},
      {"kinds.xls", 5, 5, Variant(SheetError::Value)},
      {"kinds.xls", 5, 6, Variant(SheetError::Ref)},
      {"kinds.xls", 5, 7, Variant(SheetError::Name)},
      {"kinds.xls", 5, 8, Variant(SheetError::Num)},
      {"kinds.xls", 5, 9, Variant(SheetError::NA)},
      {"kinds.xls", 6, 1, Variant(7.0)},           // formula results:
      {"kinds.xls", 6, 2, Text(u"formula text")},  // STRING after SHRFMLA
      {"kinds.xls", 6, 3, Variant(true)},
      {"kinds.xls", 6, 4, Variant(SheetError::Div0)},
      {"kinds.xls", 6, 5, Text(u"")},  // empty text, not blank
      {"kinds.xls", 6, 6, Variant(Date{40000.5})},
      {"kinds.xls", 6, 7, Text(u"формула")},
      {"kinds.xls", 7, 1, Text(u"Label ü")},  // LABEL, 8-bit
      {"kinds.xls", 7, 2, Text(u"Жж")},       // LABEL, 16-bit
      {"kinds.xls", 7, 3, Text(u"Rich")},     // RSTRING
      {"kinds.xls", 8, 1, Variant()},         // BLANK
      {"kinds.xls", 8, 2, Variant()},         // MULBLANK
      {"kinds.xls", 9, 1, Variant(9.0)},      // stored out of order
      {"kinds.xls", 9, 2, Variant(2.0)},      // the later cell wins
      {"kinds.xls", 10, 1, Variant(10.0)},
      {"kinds.xls", 11, 1, Variant()},  // embedded chart's cell
      {"kinds.xls", 12, 1, Text(u"second")},
      {"kinds.xls", 65536, 256, Variant(99.0)},  // the last place
      {"kinds_v4.xls", 6, 2, Text(u"formula text")},
      {"kinds_bare_stream.xls", 1, 2, Text(u"Привет")},
      {"dual_stream.xls", 1, 1, Text(u"Hello")},  // Workbook before Book
      // Shared strings split across CONTINUE records.
      {"sst_continue.xls", 1, 1, Text(u"first")},
      {"sst_continue.xls", 2, 1, Text(u"splitЖЖЖЖЖ")},  // 8-bit, then 16-bit
      {"sst_continue.xls", 3, 1, Text(u"rich")},        // runs across records
      {"sst_continue.xls", 4, 1, Text(u"abc")},         // header ends a record
      {"sst_continue.xls", 5, 1, Text(u"")},
      {"sst_continue.xls", 6, 1, Text(u"ph")},  // phonetic block split
      {"sst_continue.xls", 8, 1, Text(u"last")},
      {"sst_continue.xls", 9, 1, Text(u"abcдеф")},  // formula STRING split
      // BIFF5: 8-bit text in the workbook's code page; the 1904 date system.
      {"biff5_cp1251.xls", 1, 1, Text(u"Привет")},
      {"biff5_cp1251.xls", 3, 1, Text(u"Ёжик")},        // RSTRING
      {"biff5_cp1251.xls", 4, 1, Text(u"Фрмла")},       // formula STRING
      {"biff5_cp1251.xls", 6, 1, Variant(Date{1462})},  // 1904-01-01
      {"biff5_cp1251.xls", 6, 2, Variant(Date{2462})},
      {"biff5_mac_roman.xls", 1, 1, Text(u"café")},
      // Worksheet 1 skips chart, macro and dialog sheets.
      {"sheet_order.xls", 1, 1, Variant(4.0)},
      {"only_chart.xls", 1, 1, Variant()},
      // Written by xlwt.
      {"xlwt_kinds.xls", 1, 1, Text(u"Текст")},
      {"xlwt_kinds.xls", 1, 2, Variant(2005.0)},
      {"xlwt_kinds.xls", 1, 3, Variant(0.1)},
      {"xlwt_kinds.xls", 1, 4, Variant(Date{43890})},  // 2020-02-29
      {"xlwt_kinds.xls", 1, 5, Variant(Currency{999950})},
      {"xlwt_kinds.xls", 1, 6, Variant(true)},
      {"xlwt_kinds.xls", 2, 1, Variant(SheetError::NA)},
      {"xlwt_kinds.xls", 300, 1, Text(u"row 299")},
      {"xlwt_kinds.xls", 300, 2, Variant(448.5)},
  };
  return cases;
}

TEST(XlsReader, CellKinds) {
  std::string open_file;
  Variant app;
  ASSERT_TRUE(ExcelStart(app));
  for (const CellCase& c : CellCases()) {
    if (open_file != c.file) {
      ASSERT_TRUE(ExcelOpen(app, kDir + c.file)) << c.file << ": " << ExcelLastError(app);
      open_file = c.file;
    }
    const Variant v = ExcelGetCell(app, c.row, c.col);
    EXPECT_EQ(v.Type(), c.expected.Type())
        << c.file << " R" << c.row << "C" << c.col << ": " << Describe(v);
    EXPECT_TRUE(v == c.expected) << c.file << " R" << c.row << "C" << c.col << ": " << Describe(v)
                                 << ", expected " << Describe(c.expected);
  }
  EXPECT_TRUE(ExcelClose(app));
  EXPECT_TRUE(ExcelQuit(app));
}

// The same reading from memory, as the fuzzer does it.
TEST(XlsReader, MemorySourceMatchesFile) {
  const auto bytes = Bytes(kDir + "kinds.xls");
  xls::MemorySource source(bytes);
  xls::Sheet sheet;
  ASSERT_TRUE(xls::biff::ReadFirstWorksheet(source, sheet).ok());
  EXPECT_TRUE(sheet.Value(0, 1) == Text(u"Привет"));
  EXPECT_EQ(sheet.RowCount(), 65536);
}

// Excel opens a workbook encrypted with its default password without asking, and so does the
// reader: each reads cell for cell as its plain original. The fixtures cover XOR obfuscation
// (BIFF8 and BIFF5), RC4 and RC4 CryptoAPI (40- and 128-bit), over streams of several 1024-byte
// key blocks with records that straddle them.
TEST(XlsReader, DefaultPasswordReadsAsThePlainWorkbook) {
  const struct {
    const char* encrypted;
    const char* plain;
  } cases[] = {
      {"kinds_xor.xls", "kinds.xls"},
      {"kinds_rc4.xls", "kinds.xls"},
      {"kinds_cryptoapi40.xls", "kinds.xls"},
      {"sst_continue_cryptoapi128.xls", "sst_continue.xls"},
      {"biff5_cp1251_xor.xls", "biff5_cp1251.xls"},
  };
  for (const auto& c : cases) {
    xls::Sheet encrypted, plain;
    const xls::Status s = ReadFile(c.encrypted, encrypted);
    ASSERT_TRUE(s.ok()) << c.encrypted << ": " << s.message;
    ASSERT_TRUE(ReadFile(c.plain, plain).ok()) << c.plain;
    ASSERT_GT(plain.CellCount(), 0u) << c.plain;
    EXPECT_EQ(encrypted.CellCount(), plain.CellCount()) << c.encrypted;
    ASSERT_EQ(encrypted.RowCount(), plain.RowCount()) << c.encrypted;
    for (int r = 0; r < plain.RowCount(); ++r) {
      for (const int col : plain.RowColumns(r)) {
        EXPECT_TRUE(encrypted.Value(r, col) == plain.Value(r, col))
            << c.encrypted << " R" << r + 1 << "C" << col + 1 << ": "
            << Describe(encrypted.Value(r, col)) << ", expected " << Describe(plain.Value(r, col));
      }
    }
  }
}

// Written by LibreOffice (scripts/make_xls_libreoffice_fixture.py), RC4 with the default password.
TEST(XlsReader, DefaultPasswordFromAnotherWriter) {
  xls::Sheet sheet;
  const xls::Status s = ReadFile("libreoffice_default_password.xls", sheet);
  ASSERT_TRUE(s.ok()) << s.message;
  ASSERT_EQ(sheet.RowCount(), 400);
  EXPECT_EQ(sheet.CellCount(), 800u);
  EXPECT_TRUE(sheet.Value(0, 0) == Text(u"Привет"));
  EXPECT_TRUE(sheet.Value(0, 1) == Variant(3.5));
  for (int r = 1; r < 400; ++r) {
    const std::u16string label = u"строка " + text::Utf8ToUtf16(std::to_string(r));
    EXPECT_TRUE(sheet.Value(r, 0) == Text(label.c_str())) << "row " << r + 1;
    EXPECT_TRUE(sheet.Value(r, 1) == Variant(r * 1.25)) << "row " << r + 1;
  }
}

struct RefusalCase {
  const char* file;
  xls::ErrorCode code;
};

TEST(XlsReader, RefusesDamagedAndForeignFiles) {
  using E = xls::ErrorCode;
  const RefusalCase cases[] = {
      {"missing.xls", E::FileOpen},
      {"", E::FileOpen},  // the fixture directory itself
      {"empty.xls", E::NotWorkbook},
      {"plain_text.xls", E::NotWorkbook},
      {"biff4.xls", E::OldFormat},
      {"biff3_in_compound_file.xls", E::OldFormat},
      {"cfb_short_header.xls", E::BadCompoundFile},
      {"bad_sector_size.xls", E::BadCompoundFile},
      {"no_fat.xls", E::BadCompoundFile},
      {"fat_loop.xls", E::BadCompoundFile},
      {"fat_out_of_range.xls", E::BadCompoundFile},
      {"chain_short.xls", E::BadCompoundFile},
      {"stream_beyond_file.xls", E::BadCompoundFile},
      {"directory_loop.xls", E::BadCompoundFile},
      {"minifat_loop.xls", E::BadCompoundFile},
      {"directory_tree_loop.xls", E::NoWorkbookStream},
      {"no_workbook_stream.xls", E::NoWorkbookStream},
      {"encrypted.xls", E::Encrypted},
      {"other_password_xor.xls", E::Encrypted},  // a password other than the default
      {"other_password_biff5_xor.xls", E::Encrypted},
      {"other_password_cryptoapi.xls", E::Encrypted},
      {"unknown_encryption.xls", E::Encrypted},
      {"cryptoapi_256_bit_key.xls", E::Encrypted},
      {"filepass_short.xls", E::Encrypted},
      {"no_bof.xls", E::BadWorkbook},
      {"globals_without_eof.xls", E::BadWorkbook},
      {"truncated_record.xls", E::BadWorkbook},
      {"short_cell_record.xls", E::BadWorkbook},
      {"sst_index_out_of_range.xls", E::BadWorkbook},
      {"sst_index_huge.xls", E::BadWorkbook},  // past 2^31; read on several threads it crashed
      {"sheet_outside_stream.xls", E::BadWorkbook},
      {"biff5_cp936.xls", E::UnsupportedCodePage},
  };
  Variant app;
  ASSERT_TRUE(ExcelStart(app));
  for (const RefusalCase& c : cases) {
    xls::Sheet sheet;
    const xls::Status s = ReadFile(c.file, sheet);
    EXPECT_EQ(s.code, c.code) << c.file << ": " << s.message;
    // The system's own text for a file that cannot be opened is in its language.
    EXPECT_TRUE(c.code == xls::ErrorCode::FileOpen || InRussian(s.message)) << s.message;
    EXPECT_FALSE(ExcelOpen(app, kDir + c.file)) << c.file;
    EXPECT_EQ(ExcelLastError(app), s.message) << c.file;
    EXPECT_FALSE(ExcelLastError(app).empty()) << c.file;
  }
}

TEST(MsExcel, Lifecycle) {
  Variant app;
  EXPECT_TRUE(ExcelGetCell(app, 1, 1).IsEmpty());  // no reader yet
  EXPECT_FALSE(ExcelOpen(app, kDir + "kinds.xls"));
  EXPECT_FALSE(ExcelQuit(app));

  ASSERT_TRUE(ExcelStart(app));
  ASSERT_EQ(app.Type(), VarType::Dispatch);
  EXPECT_FALSE(app.IsEmpty());
  EXPECT_TRUE(ExcelGetCell(app, 1, 1).IsEmpty());  // no workbook open
  EXPECT_FALSE(ExcelClose(app));

  ASSERT_TRUE(ExcelOpen(app, kDir + "kinds.xls"));
  EXPECT_TRUE(ExcelLastError(app).empty());
  EXPECT_TRUE(ExcelGetCell(app, 0, 1).IsEmpty());  // row 0
  EXPECT_TRUE(ExcelGetCell(app, 1, 0).IsEmpty());  // column 0
  EXPECT_TRUE(ExcelGetCell(app, 1, 257).IsEmpty());
  EXPECT_TRUE(ExcelGetCell(app, 65537, 1).IsEmpty());
  EXPECT_TRUE(ExcelGetCell(app, -5, -5).IsEmpty());
  EXPECT_TRUE(ExcelGetCell(app, INT_MIN, INT_MIN).IsEmpty());
  EXPECT_TRUE(ExcelGetCell(app, INT_MAX, INT_MAX).IsEmpty());

  // A failed open leaves the open workbook as it was, as a failed Workbooks.Open does.
  EXPECT_FALSE(ExcelOpen(app, kDir + "encrypted.xls"));
  EXPECT_TRUE(ExcelGetCell(app, 1, 1) == Text(u"Hello"));

  // A second workbook in the same process replaces the first.
  ASSERT_TRUE(ExcelOpen(app, kDir + "sheet_order.xls"));
  EXPECT_TRUE(ExcelGetCell(app, 1, 1) == Variant(4.0));
  EXPECT_TRUE(ExcelClose(app));
  EXPECT_TRUE(ExcelGetCell(app, 1, 1).IsEmpty());  // closed
  EXPECT_FALSE(ExcelClose(app));

  EXPECT_TRUE(ExcelQuit(app));
  EXPECT_TRUE(app.IsEmpty());
  EXPECT_FALSE(ExcelOpen(app, kDir + "kinds.xls"));

  // A handle that refers to something else is not a reader: Quit fails and keeps it.
  Variant other(std::make_shared<TDispatch>());
  EXPECT_FALSE(ExcelQuit(other));
  EXPECT_FALSE(other.IsEmpty());
}

// A text read hands out the reader's one copy: no text is copied per read, and a value stays
// valid after the workbook is closed and the reader gone.
TEST(MsExcel, TextIsSharedNotCopied) {
  Variant app;
  ASSERT_TRUE(ExcelStart(app));
  ASSERT_TRUE(ExcelOpen(app, kDir + "kinds.xls"));
  const Variant a = ExcelGetCell(app, 7, 1);
  const Variant b = ExcelGetCell(app, 7, 4);  // a LABEL with the same text
  const Variant c = ExcelGetCell(app, 7, 1);
  EXPECT_EQ(a.AsWide().data(), c.AsWide().data());
  EXPECT_EQ(a.AsWide().data(), b.AsWide().data());
  ASSERT_TRUE(ExcelClose(app));
  ASSERT_TRUE(ExcelQuit(app));
  EXPECT_EQ(a.AsWide(), u"Label ü");
}

// Texts are stored in 1251 once, with their UTF-16 kept where 1251 cannot hold them: both forms
// must come back exactly, whichever is made on demand.
TEST(TextTable, GivesBothFormsExactly) {
  const std::u16string texts[] = {
      u"",
      u"VIN XTA21099",
      u"Талон регистрации",
      u"Label ü",         // ü is not in 1251
      u"\U0001F697 car",  // a surrogate pair: one '?'
      u"\u0098",
      u"?",
      std::u16string(20000, u'Ж'),  // a text longer than a block's quarter
  };
  xls::cells::TextTable table;
  for (const auto& t : texts) table.Add(t);
  for (std::uint32_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.Ansi(i), text::Utf16ToAnsi(texts[i]));
    EXPECT_TRUE(table.Equals(i, texts[i]));
    // A text that 1251 renders alike ('?' for what it lacks) is still another text.
    EXPECT_EQ(table.Equals(i, text::AnsiToUtf16(table.Ansi(i))),
              table.At(i) == text::AnsiToUtf16(table.Ansi(i)));
    EXPECT_EQ(table.At(i), texts[i]);
    EXPECT_EQ(table.At(i).data(), table.At(i).data());  // made once, then kept
  }
}

// Tables read in pieces are joined without copying their lists, into tables that may hold texts
// of their own and may take more after: every text must keep its number and both its forms.
TEST(TextTable, JoinedTablesReadAsOne) {
  const std::u16string samples[] = {
      u"",
      u"Талон регистрации",
      u"Label ü",
      u"\U0001F697 car",
      std::u16string(9000, u'Ж'),
      u"VIN XTA21099",
  };
  const auto texts = [&](int count, int seed) {
    std::vector<std::u16string> out;
    for (int k = 0; k < count; ++k)
      out.push_back(samples[static_cast<std::size_t>(k + seed) % std::size(samples)] + u" " +
                    static_cast<char16_t>(u'0' + k % 10));
    return out;
  };
  const auto fill = [&](xls::cells::TextTable& table, int count, int seed) {
    for (const auto& t : texts(count, seed)) table.Add(t);
  };
  std::vector<std::u16string> expected;
  const auto expect = [&](int count, int seed) {
    for (auto& t : texts(count, seed)) expected.push_back(t);
  };

  xls::cells::TextTable table;
  // Pieces joined into an empty table, then texts of its own after them.
  for (int seed = 0; seed < 3; ++seed) {
    xls::cells::TextTable piece;
    fill(piece, 40 + seed, seed);
    EXPECT_EQ(table.Append(std::move(piece)), expected.size());
    expect(40 + seed, seed);
  }
  xls::cells::TextTable empty;
  EXPECT_EQ(table.Append(std::move(empty)), expected.size());
  fill(table, 7, 4);
  expect(7, 4);
  // A table that holds texts of its own and a joined piece, joined in turn.
  xls::cells::TextTable nested;
  fill(nested, 5, 1);
  xls::cells::TextTable inner;
  fill(inner, 30, 2);
  nested.Append(std::move(inner));
  fill(nested, 3, 5);
  EXPECT_EQ(table.Append(std::move(nested)), expected.size());
  expect(5, 1);
  expect(30, 2);
  expect(3, 5);
  fill(table, 11, 3);
  expect(11, 3);

  ASSERT_EQ(table.Size(), expected.size());
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.Ansi(i), text::Utf16ToAnsi(expected[i]));
    EXPECT_TRUE(table.Equals(i, expected[i]));
    EXPECT_EQ(table.At(i), expected[i]);
  }
}

// Cells reach the sheet in row order as workbooks keep them, but need not: a cell added out of
// order, or again at the same place, must read back as if the cells had been sorted, the later
// of two at one place winning.
TEST(Sheet, CellsInAnyOrder) {
  struct Put {
    std::uint32_t row;
    std::uint8_t col;
    double value;
  };
  const struct {
    const char* name;
    std::vector<Put> puts;
    int rows;                                // RowCount after Finish
    std::vector<std::pair<int, int>> blank;  // places that must read empty
  } cases[] = {
      {"in order, rows skipped", {{0, 1, 1}, {0, 3, 2}, {4, 0, 3}}, 5, {{0, 0}, {2, 1}, {4, 1}}},
      {"a row before the last", {{3, 2, 1}, {3, 5, 2}, {1, 7, 3}, {3, 6, 4}}, 4, {{0, 0}, {3, 3}}},
      {"a column before the last", {{2, 9, 1}, {2, 4, 2}, {5, 1, 3}}, 6, {{2, 5}}},
      {"a place twice", {{1, 1, 1}, {1, 2, 2}, {1, 1, 3}}, 2, {{0, 1}}},
      {"beyond the largest sheet", {{0, 0, 1}, {xls::Sheet::kMaxRows, 0, 2}}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xls::Sheet sheet;
    for (const Put& p : c.puts)
      sheet.AddNumber(p.row, p.col, xls::cells::CellKind::Number, p.value);
    sheet.Finish();
    EXPECT_EQ(sheet.RowCount(), c.rows);
    std::map<std::pair<int, int>, double> last;  // what each place must hold
    for (const Put& p : c.puts)
      if (p.row < xls::Sheet::kMaxRows) last[{static_cast<int>(p.row), p.col}] = p.value;
    EXPECT_EQ(sheet.CellCount(), last.size());
    for (const auto& [place, value] : last)
      EXPECT_EQ(sheet.Value(place.first, place.second), Variant(value));
    for (const auto& [row, col] : c.blank) EXPECT_TRUE(sheet.Value(row, col).IsEmpty());
    for (int r = 0; r < sheet.RowCount(); ++r) {
      std::vector<int> cols;
      for (const int col : sheet.RowColumns(r)) cols.push_back(col);
      EXPECT_TRUE(std::is_sorted(cols.begin(), cols.end()));
    }
  }
}

// Pieces of a sheet read apart become parts of it where they lie: a row whose cells began in
// one piece and go on in the next, numbers kept aside in each piece, and cells added again
// afterwards must all read as if every cell had been added to one sheet.
TEST(Sheet, PiecesJoinedInPlace) {
  struct Put {
    std::uint32_t row;
    std::uint8_t col;
    double value;
  };
  // Fractions that need a double of their own, whole numbers that do not.
  const std::vector<std::vector<Put>> pieces = {
      {{0, 0, 1}, {0, 2, 0.125}, {1, 1, 2}},
      {{1, 4, 0.375}, {1, 6, 3}, {3, 0, 4}},  // row 1 goes on from the piece before
      {},
      {{3, 1, 0.625}, {7, 5, 5}, {7, 200, 0.875}},
  };
  const std::vector<Put> after = {{2, 3, 6.5}, {7, 201, 7}};  // out of order, then in order
  const auto check = [](const xls::Sheet& sheet, const std::vector<Put>& puts) {
    std::map<std::pair<int, int>, double> want;
    for (const Put& p : puts) want[{static_cast<int>(p.row), p.col}] = p.value;
    EXPECT_EQ(sheet.CellCount(), want.size());
    std::map<std::pair<int, int>, double> got;
    for (int r = 0; r < sheet.RowCount(); ++r)
      for (const int c : sheet.RowColumns(r)) got[{r, c}] = sheet.Value(r, c).AsDouble();
    EXPECT_EQ(got, want);
    EXPECT_TRUE(sheet.Value(1, 2).IsEmpty());
    EXPECT_TRUE(sheet.Value(3, 2).IsEmpty());
  };
  std::vector<Put> all;
  for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  const auto join = [&pieces](xls::Sheet& sheet) {
    std::vector<xls::Sheet> parts(pieces.size());
    std::vector<xls::Sheet*> pointers;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      parts[k].IndexFromFirstRow();
      for (const Put& p : pieces[k])
        parts[k].AddNumber(p.row, p.col, xls::cells::CellKind::Number, p.value);
      pointers.push_back(&parts[k]);
    }
    const std::vector<std::vector<std::uint32_t>> own(pieces.size());
    sheet.Append(pointers, own, 2);
  };
  {
    SCOPED_TRACE("joined");
    xls::Sheet sheet;
    join(sheet);
    sheet.Finish();
    check(sheet, all);
  }
  SCOPED_TRACE("cells added after");
  xls::Sheet sheet;
  join(sheet);
  for (const Put& p : after) sheet.AddNumber(p.row, p.col, xls::cells::CellKind::Number, p.value);
  sheet.Finish();
  all.insert(all.end(), after.begin(), after.end());
  check(sheet, all);
}

// A sheet joined a piece at a time while it is used: the rows used are let go whole pieces at a
// time, the others read as before, and a piece that does not go on after the cells before it is
// refused without changing anything.
TEST(Sheet, PiecesJoinedOneByOneAndLetGo) {
  const auto piece = [](std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> places,
                        double value) {
    xls::Sheet part;
    part.IndexFromFirstRow();
    for (const auto& [row, col] : places)
      part.AddNumber(row, col, xls::cells::CellKind::Number, value);
    return part;
  };
  xls::Sheet sheet;
  xls::Sheet a = piece({{0, 0}, {1, 1}}, 0.5), b = piece({{1, 3}, {2, 0}}, 1.5),
             c = piece({{4, 2}, {4, 3}}, 2.5), late = piece({{3, 0}}, 9);
  // Each of the first and last pieces with a text of its own, which goes when its cells go.
  const auto ownText = [](xls::Sheet& part, std::uint32_t row, std::uint8_t col,
                          std::u16string_view text) {
    part.AddText(row, col, xls::Sheet::kOwnText | part.Texts().Add(text));
  };
  ownText(a, 1, 2, u"один");
  ownText(c, 4, 5, u"три");
  ASSERT_TRUE(sheet.AppendAfter(a));
  ASSERT_TRUE(sheet.AppendAfter(b));
  sheet.ReleaseRowsBefore(1);  // row 1 goes on into b: nothing can go yet
  EXPECT_EQ(sheet.Value(0, 0).AsDouble(), 0.5);
  sheet.ReleaseRowsBefore(2);  // a and row 1 go; b is the last piece and stays
  EXPECT_TRUE(sheet.Value(0, 0).IsEmpty());
  EXPECT_TRUE(sheet.Value(1, 3).IsEmpty());
  EXPECT_EQ(sheet.RowCells(1).first, sheet.RowCells(1).second);
  ASSERT_TRUE(sheet.AppendAfter(c));
  EXPECT_FALSE(sheet.AppendAfter(late));
  EXPECT_EQ(late.CellCount(), 1u);
  sheet.Finish();
  EXPECT_EQ(sheet.CellCount(), 8u);
  EXPECT_EQ(sheet.Value(4, 5).AsWide(), u"три");
  EXPECT_EQ(sheet.RowCount(), 5);
  EXPECT_EQ(sheet.Value(2, 0).AsDouble(), 1.5);
  EXPECT_EQ(sheet.Value(4, 2).AsDouble(), 2.5);
  EXPECT_EQ(sheet.Value(4, 3).AsDouble(), 2.5);
  EXPECT_TRUE(sheet.Value(3, 0).IsEmpty());
}

TEST(NumberFormat, Classify) {
  using K = xls::cells::NumberKind;
  const struct {
    const char16_t* format;
    K kind;
  } cases[] = {
      {u"General", K::Number},
      {u"0.00", K::Number},
      {u"0.00E+00", K::Number},
      {u"#,##0;[Red]-#,##0", K::Number},
      {u"@", K::Number},
      {u"0 \"days\"", K::Number},
      {u"dd.mm.yyyy", K::Date},
      {u"m/d/yy h:mm", K::Date},
      {u"[h]:mm:ss", K::Date},
      {u"[mm]", K::Date},
      {u"mm:ss.0", K::Date},
      {u"AM/PM", K::Date},
      {u"A/P", K::Date},
      {u"a/p", K::Date},
      {u"0 A/P", K::Date},
      {u"\"A/P\" 0", K::Number},
      {u"[$-F800]dddd, mmmm dd, yyyy", K::Date},
      {u"[$-419]d mmm yyyy", K::Date},
      {u"yyyy\\-mm\\-dd", K::Date},
      {u"$#,##0_);($#,##0)", K::Currency},
      {u"#,##0.00\\ [$€-407]", K::Currency},
      {u"#,##0\"р.\";\\-#,##0\"р.\"", K::Currency},
      {u"#,##0.00 ₽", K::Currency},
      {u"\"$\"#,##0.00", K::Currency},
      {u"[Red]0.00", K::Number},
      {u"\"Total:\" 0", K::Number},
  };
  for (const auto& c : cases)
    EXPECT_EQ(xls::cells::ClassifyFormat(c.format), c.kind) << text::Utf16ToUtf8(c.format);
  EXPECT_EQ(xls::cells::BuiltInFormatKind(0), K::Number);
  EXPECT_EQ(xls::cells::BuiltInFormatKind(14), K::Date);
  EXPECT_EQ(xls::cells::BuiltInFormatKind(22), K::Date);
  EXPECT_EQ(xls::cells::BuiltInFormatKind(7), K::Currency);
  EXPECT_EQ(xls::cells::BuiltInFormatKind(49), K::Number);
}

TEST(CodePage, TablesAgreeWithTheProgramsOwn1251) {
  const char16_t* table = xls::biff::CodePageTable(1251);
  ASSERT_NE(table, nullptr);
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(table[b], text::AnsiToWide(static_cast<unsigned char>(b))) << b;
  EXPECT_EQ(xls::biff::CodePageTable(10000)[0x8E], u'é');  // Mac Roman
  EXPECT_EQ(xls::biff::CodePageTable(32768), xls::biff::CodePageTable(10000));
  EXPECT_EQ(xls::biff::CodePageTable(10007)[0x80], u'А');  // Mac Cyrillic
  EXPECT_EQ(xls::biff::CodePageTable(866)[0x80], u'А');
  EXPECT_EQ(xls::biff::CodePageTable(936), nullptr);  // double-byte pages are not built in
}

}  // namespace
