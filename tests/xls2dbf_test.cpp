// xls2dbf as a script sees it: exit codes, the summary on standard error, the table written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/held_open.h"
#include "support/testutil.h"

using namespace testutil;

namespace {

struct Result {
  int code;
  std::string err;
};

// A copy of xls2dbf in a program directory of its own.
std::string CopyProgram(const TempDir& home) {
  const std::string copy = home / "xls2dbf";
  fs::copy_file(XLS2DBF, copy, fs::copy_options::overwrite_existing);
  return copy;
}

// Runs `exe` with these variables set besides; a call that would block is ended after a minute.
Result RunProgram(const std::string& exe, const std::string& args, const std::string& env = {}) {
  const std::string cmd =
      env + " LC_ALL=ru_RU.UTF-8 timeout 60 '" + exe + "' " + args + " 2>&1 >/dev/null";
  Result r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.err.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs a copy of xls2dbf in its own program directory: tests running at the same time must not
// share the working table beside the executable.
Result Xls2dbf(const std::string& args, const std::string& env = {}) {
  static const TempDir home("-program");
  static const std::string exe = CopyProgram(home);
  return RunProgram(exe, args, env);
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

const std::string kEdge = TEST_DATA_DIR "/conversion/edge.xls";

}  // namespace

// Also for a user who may not change the dBase driver's settings: they play no part in it.
TEST(Xls2dbf, ConvertsAndReports) {
  TempDir d;
  WriteFile(d / "file", "x");
  const Result r = Xls2dbf("'" TEST_DATA_DIR "/conversion/edge.xls' '" + (d / "out.dbf") +
                               "' --failures '" + (d / "failures.csv") + "'",
                           "CONVERTER_REGISTRY=" + Quoted(d / "file/registry.reg"));
  EXPECT_EQ(r.code, 0);
  // Each failed row with the log's explanation under it.
  EXPECT_EQ(
      r.err,
      "Преобразрвание выполнено.\nСтрок преобразовано: 3\nКоличество сбоев: 4\n"
      "строка 8: Invalid variant type conversion\n"
      "  пояснение к строке 8: столбец G (VIN), значение \"#Н/Д\" (значение ошибки): ячейка "
      "содержит значение ошибки #Н/Д (#N/A), а ожидается текст\n"
      "строка 9: Invalid variant type conversion\n"
      "  пояснение к строке 9: столбец Q (мощность), значение \"сто\" (текст): ожидается число\n"
      "строка 10: Invalid variant type conversion\n"
      "  пояснение к строке 10: столбец Q (мощность), значение \"\" (текст): ожидается число\n"
      "строка 11: значение не может быть записано в поле POWER: число не помещается в поле\n"
      "  пояснение к строке 11: столбец Q (мощность), значение \"12345678\" (число): не "
      "помещается в поле POWER: не больше 6 знаков\n");
  // The same failures as a table a spreadsheet opens.
  EXPECT_EQ(ReadFile(d / "failures.csv"),
            "\xEF\xBB\xBF\"Строка\";\"Столбец\";\"Что в столбце\";\"Значение\";\"Вид "
            "значения\";\"Что не так\"\r\n"
            "\"8\";\"G\";\"VIN\";\"#Н/Д\";\"значение ошибки\";\"ячейка содержит значение ошибки "
            "#Н/Д (#N/A), а ожидается текст\"\r\n"
            "\"9\";\"Q\";\"мощность\";\"сто\";\"текст\";\"ожидается число\"\r\n"
            "\"10\";\"Q\";\"мощность\";\"\";\"текст\";\"ожидается число\"\r\n"
            "\"11\";\"Q\";\"мощность\";\"12345678\";\"число\";\"не помещается в поле POWER: не "
            "больше 6 знаков\"\r\n");
  EXPECT_FALSE(fs::exists(d / "failures.csv.part"));
  const std::string got = ReadFile(d / "out.dbf"),
                    want = ReadFile(TEST_DATA_DIR "/conversion/edge.expected.dbf");
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(MaskDate(got), MaskDate(want));
}

TEST(Xls2dbf, FailuresAndUsage) {
  TempDir d;
  // The table cannot be put in place: its directory is missing.
  Result r = Xls2dbf(Quoted(kEdge) + " " + Quoted(d / "missing/out.dbf"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("В процессе преобразрвания возник сбой.\nСтрок преобразовано: 3\n"
                        "За более подробной информацией\nобратитесь к файлу журнала ",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("xls2dbf.log\n"), std::string::npos) << r.err;

  r = Xls2dbf("'" + (d / "missing.xls") + "' '" + (d / "out.dbf") + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Нет такого файла"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d.path / "out.dbf"));

  // The list of failures must not take the place of a file given for something else.
  r = Xls2dbf(Quoted(kEdge) + " " + Quoted(d / "out.dbf") + " --failures " + Quoted(kEdge));
  EXPECT_EQ(r.code, 2);
  r = Xls2dbf(Quoted(kEdge) + " " + Quoted(d / "out.dbf") + " --failures " + Quoted(d.Dir()));
  EXPECT_EQ(r.code, 2);
  // A list that cannot be written: the table is, and the exit code says what is missing.
  r = Xls2dbf(Quoted(kEdge) + " " + Quoted(d / "out.dbf") + " --failures " +
              Quoted(d / "missing/f.csv"));
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("Не удаётся записать список сбоев"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(d.path / "out.dbf"));

  for (const char* args : {"", "one.xls", "a b c", "--bogus x", "--failures"})
    EXPECT_EQ(Xls2dbf(args).code, 2) << args;
  // The usage names every kind of workbook it reads.
  r = Xls2dbf("");
  for (const char* format : {"(.xls, .xlsx, .xlsm)", "(.ods)"})
    EXPECT_NE(r.err.find(format), std::string::npos) << format << " in\n" << r.err;
  EXPECT_EQ(Xls2dbf("--help").code, 0);
  // The help, on standard output, tells of the failure list and of the exit code that says it
  // was not written.
  std::string help;
  if (FILE* p = popen("LC_ALL=ru_RU.UTF-8 '" XLS2DBF "' --help 2>/dev/null", "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) help.append(buf, n);
    pclose(p);
  }
  for (const char* part : {"[--failures СБОИ.csv]", "3 - таблица записана"})
    EXPECT_NE(help.find(part), std::string::npos) << part << " in\n" << help;
  r = Xls2dbf("--version");
  EXPECT_EQ(r.code, 0);
}

// The sample register's one failed row says which cell and why.
TEST(Xls2dbf, SampleRegisterNamesTheFailingCell) {
  TempDir d;
  const Result r =
      Xls2dbf(Quoted(SOURCE_DIR "/examples/register.xls") + " " + Quoted(d / "out.dbf"));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("строка 47: Invalid variant type conversion\n  пояснение к строке 47: "
                       "столбец G (VIN), значение \"#Н/Д\" (значение ошибки)"),
            std::string::npos)
      << r.err;
}

// A wrong, swapped or dangerous pair of arguments is refused before anything is written, and the
// file the destination names keeps its bytes.
TEST(Xls2dbf, RefusesArgumentsThatWouldCostAFile) {
  TempDir d;
  const std::string book = d / "book.xls", table = d / "table.dbf", notes = d / "notes.dbf";
  fs::copy_file(kEdge, book);
  ASSERT_EQ(Xls2dbf(Quoted(book) + " " + Quoted(table)).code, 0);
  WriteFile(notes, "notes the user keeps\n");
  fs::copy_file(book, d / "book.dbf");  // a workbook under a table's name
  fs::create_directory(d.path / "sub");
  fs::create_symlink(book, d.path / "link.dbf");
  fs::create_hard_link(d.path / "book.dbf", d.path / "hard.dbf");
  fs::create_directory(d.path / "dir.dbf");
  ASSERT_EQ(mkfifo((d / "fifo.dbf").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((d / "fifo.xls").c_str(), 0600), 0);
  const std::string exe = fs::canonical("/proc/self/exe").string();

  struct Case {
    std::string src, dst, message;
    bool aboutSource = false;
  } const cases[] = {
      {table, book, "Таблица должна иметь расширение .dbf: "},  // swapped
      {book, exe, "Таблица должна иметь расширение .dbf: "},
      {book, d / "table", "Таблица должна иметь расширение .dbf: "},
      {d / "book.dbf", d / "book.dbf", "Источник и таблица - один и тот же файл: "},
      {book, d / "link.dbf", "Источник и таблица - один и тот же файл: "},
      {d / "book.dbf", d / "sub/../hard.dbf", "Источник и таблица - один и тот же файл: "},
      {book, notes, "Файл не является таблицей dBase и не будет заменён: "},
      {book, d / "book.dbf", "Файл не является таблицей dBase и не будет заменён: "},
      {book, d / "dir.dbf", "Таблица не является обычным файлом: "},
      {book, d / "fifo.dbf", "Таблица не является обычным файлом: "},
      {d / "fifo.xls", table, "Источник не является обычным файлом: ", true},
      {d.path.string(), table, "Источник не является обычным файлом: ", true},
  };
  const std::string tableBytes = ReadFile(table), bookBytes = ReadFile(book);
  for (const Case& c : cases) {
    const Result r = Xls2dbf(Quoted(c.src) + " " + Quoted(c.dst));
    EXPECT_EQ(r.code, 2) << c.src << " -> " << c.dst;
    EXPECT_EQ(r.err, c.message + (c.aboutSource ? c.src : c.dst) + "\n")
        << c.src << " -> " << c.dst;
  }
  EXPECT_EQ(ReadFile(table), tableBytes);
  EXPECT_EQ(ReadFile(book), bookBytes);
  EXPECT_EQ(ReadFile(d / "book.dbf"), bookBytes);
  EXPECT_EQ(ReadFile(notes), "notes the user keeps\n");
  EXPECT_TRUE(fs::is_fifo(d.path / "fifo.dbf"));

  // The extension's case does not matter; an earlier table and an empty file are replaced.
  WriteFile(d / "empty.DBF", "");
  for (const std::string& dst : {table, d / "empty.DBF"}) {
    const Result r = Xls2dbf(Quoted(book) + " " + Quoted(dst));
    EXPECT_EQ(r.code, 0) << dst << "\n" << r.err;
    EXPECT_EQ(ReadFile(dst),
              tableBytes.substr(0, 1) + ReadFile(dst).substr(1, 3) + tableBytes.substr(4))
        << dst;
  }
}

// With no log name that opens, every reason that the log would hold goes to standard error, and
// the summary says the log could not be written.
TEST(Xls2dbf, ReasonsReachTheTerminalWithoutALog) {
  TempDir home("-program"), d;
  const std::string exe = CopyProgram(home);
  fs::create_directory(home.path / "xls2dbf.log");
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "xls2dbf%03d.log", i);
    fs::create_directory(home.path / name);
  }
  const Result r = RunProgram(exe, Quoted(kEdge) + " " + Quoted(d / "missing/out.dbf"));
  EXPECT_EQ(r.code, 1);
  for (const std::string& line :
       {std::string("сбой при преобразовании строки 8 { Invalid variant type conversion }\n"),
        "не удаётся записать файл " + (d / "missing/out.dbf") + "\n",
        std::string("Строк преобразовано: 3\n"
                    "Журнал не удалось записать.\nПричины сбоев выведены выше.\n")})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\nin\n" << r.err;
}

// A table that another program holds open is left as it was, and the user is told what to do.
TEST(Xls2dbf, DestinationOpenInAnotherProgramIsNamed) {
  TempDir d;
  const std::string table = d / "реестр.dbf";
  const std::string old = ReadFile(TEST_DATA_DIR "/conversion/edge.expected.dbf");
  WriteFile(table, old);
  HeldOpen other(table);
  ASSERT_TRUE(other.held());
  const Result r = Xls2dbf(Quoted(kEdge) + " " + Quoted(table));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("файл " + table +
                            " открыт в другой программе; закройте её и повторите\n"
                            "В процессе преобразрвания возник сбой.\n",
                        0),
            0u)
      << r.err;
  EXPECT_TRUE(ReadFile(table) == old);
}

TEST(Xls2dbf, UnreadableSourceLeavesTheDestinationAlone) {
  TempDir d;
  WriteFile(d / "notabook.xls", "just text, no workbook");
  const std::string old = ReadFile(TEST_DATA_DIR "/conversion/edge.expected.dbf");
  WriteFile(d / "out.dbf", old);
  const Result r = Xls2dbf("'" + (d / "notabook.xls") + "' '" + (d / "out.dbf") + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Не удаётся открыть документ: это не книга Excel"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("В процессе преобразрвания возник сбой."), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFile(d / "out.dbf") == old);
}

// A program folder that cannot be written (a system folder, one locked down) sends the log and
// the working table together to the user's own folder, and the outcome names where the log is;
// a writable one keeps them beside the program, named after its file whatever dots the folders
// above hold. Permission bits bind an unprivileged user: the program runs as nobody.
TEST(Xls2dbf, LogAndWorkingTableGoWhereTheyCanBeWritten) {
  TempDir d;
  for (const char* sub : {"work", "state"}) {
    fs::create_directory(d.path / sub);
    fs::permissions(d.path / sub, fs::perms::all);
  }
  fs::copy_file(kEdge, d.path / "work/book.xls");
  WriteFile(d / "work/broken.xls", "no workbook");
  const std::string work = d / "work/", users = d / "state/konverter-bd/";
  const std::string asNobody =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "writable program folder" : "read-only program folder");
    const std::string prog = d / (writable ? "tools.old/konverter/" : "apps.v1/prog/");
    fs::create_directories(prog);
    fs::copy_file(XLS2DBF, prog + "xls2dbf");
    fs::permissions(prog, writable ? fs::perms::all : fs::perms(0555));
    const std::string folder = writable ? prog : users;
    const auto run = [&](const char* src) {
      return RunProgram("/usr/bin/env", "XDG_STATE_HOME=" + Quoted(d / "state") + " " + asNobody +
                                            Quoted(prog + "xls2dbf") + " " + Quoted(work + src) +
                                            " " + Quoted(work + "out.dbf"));
    };
    // Converted, with failed rows, whose reasons are in the log.
    Result r = run("book.xls");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(work + "out.dbf"));
    EXPECT_NE(ReadFile(folder + "xls2dbf.log").find(text::Utf8ToAnsi("сбой при преобразовании")),
              std::string::npos);
    // Failed: the working table stays beside the log, which the outcome names.
    r = run("broken.xls");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("обратитесь к файлу журнала xls2dbf.log\nв папке " +
                         folder.substr(0, folder.size() - 1) + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(folder + "temp.dbf"));
    EXPECT_EQ(fs::exists(users), !writable);
    // Nothing beside the program where it cannot write, nothing above it where it can.
    const auto names = [](const std::string& dir) {
      std::vector<std::string> all;
      for (const auto& e : fs::directory_iterator(dir)) all.push_back(e.path().filename());
      std::sort(all.begin(), all.end());
      return all;
    };
    if (!writable) {
      EXPECT_EQ(names(prog), std::vector<std::string>{"xls2dbf"});
    }
    EXPECT_FALSE(fs::exists(d.path / "tools.log"));
    fs::remove(work + "out.dbf");
  }
}
