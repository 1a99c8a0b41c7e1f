// xls2dbf SOURCE.xls DEST.dbf: the window's conversion, from a script. The outcome goes to
// standard error in the window's words, followed by one line per failed row.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "converter.h"
#include "dbg.h"
#include "failure_text.h"
#include "outcome_texts.h"
#include "platform.h"
#include "tablecheck.h"
#include "text.h"
#include "version.h"
#include "work_folder.h"

namespace {

constexpr int kPublished = 0, kNotPublished = 1, kUsage = 2, kFailuresNotWritten = 3;

// Our texts are 1251; the terminal, a file or a pipe gets them as platform::WriteText says.
void Say(const std::string& ansi, std::FILE* to = stderr) {
  platform::WriteText(to, ansi);
}
void SayUtf8(const char* utf8, std::FILE* to = stderr) {
  Say(text::Utf8ToAnsi(utf8), to);
}

const char kUsageText[] =
    "Использование: xls2dbf ИСТОЧНИК ТАБЛИЦА.dbf [--failures СБОИ.csv]\n"
    "Преобразует реестр транспортных средств из книги Excel (.xls, .xlsx, .xlsm)\n"
    "или OpenDocument (.ods) - первый лист, данные с 6-й строки, столбцы B..X -\n"
    "в таблицу dBase IV заданной структуры.\n"
    "--failures СБОИ.csv - записать ещё и строки со сбоями таблицей (UTF-8, через точку\n"
    "с запятой), которую открывает Excel или LibreOffice Calc.\n"
    "Код возврата: 0 - таблица записана, 1 - таблица не записана, 2 - неверный вызов,\n"
    "3 - таблица записана, а список сбоев записать не удалось.\n"
    "Текст выводится в окно консоли как есть, в файл или канал (> файл, | more) -\n"
    "в Windows в кодовой странице консоли (chcp; в русской Windows 866),\n"
    "в Linux в UTF-8.\n"
    "Причины сбоев записываются в журнал xls2dbf.log рядом с программой, а если её папку\n"
    "нельзя записать, - в папку пользователя: ";

void Usage(std::FILE* to) {
  SayUtf8(kUsageText, to);
  SayUtf8(platform::kUserStateFolderName, to);
  Say(".\n", to);
}

// A wrong call: the reason and the path it concerns.
int Refuse(const char* utf8, const std::string& path) {
  SayUtf8(utf8);
  Say(platform::PathToAnsi(path) + "\n");
  return kUsage;
}

// The arguments name a workbook and a table that may be replaced: a wrong or swapped argument
// must not cost the user a file. The exit code when not, or -1.
int CheckArguments(const std::string& src, const std::string& dst) {
  if (text::AnsiUpperCase(platform::ExtractFileExt(dst)) != ".DBF")
    return Refuse("Таблица должна иметь расширение .dbf: ", dst);
  switch (platform::KindOf(src)) {
    case platform::FileKind::Missing:
      // A script that names a missing workbook wants an error, not an empty table.
      SayUtf8("Нет такого файла: ");
      Say(platform::PathToAnsi(src) + "\n");
      return kNotPublished;
    case platform::FileKind::Regular:
      break;
    case platform::FileKind::Directory:
    case platform::FileKind::Other:
      return Refuse("Источник не является обычным файлом: ", src);
  }
  switch (platform::KindOf(dst)) {
    case platform::FileKind::Missing:
      return -1;
    case platform::FileKind::Regular:
      break;
    case platform::FileKind::Directory:
    case platform::FileKind::Other:
      return Refuse("Таблица не является обычным файлом: ", dst);
  }
  if (platform::SameFile(src, dst)) return Refuse("Источник и таблица - один и тот же файл: ", dst);
  if (!dbf::IsTableFile(dst, true))
    return Refuse("Файл не является таблицей dBase и не будет заменён: ", dst);
  return -1;
}

// The failed rows as a table, whole or not at all: written beside the file, then put in its place.
bool WriteFailures(const std::string& path, const std::vector<RowFailure>& failures) {
  const std::string csv = failure_text::FailuresCsv(failures);
  platform::File file;
  const std::string part = path + ".part";
  if (!file.CreateExclusive(part, 0)) return false;
  if (file.WriteAt(0, csv.data(), csv.size()) && file.Sync() && file.PublishAs(path)) return true;
  file.Close();
  platform::DeleteFile(part);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Usage(stdout);
    return kPublished;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("xls2dbf %s\n", CONVERTER_VERSION);
    return kPublished;
  }
  // --failures FILE, anywhere: the failed rows as a table too.
  std::string failuresFile;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--failures") {
      failuresFile = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  }
  if (args.size() != 2 || args[0].rfind("-", 0) == 0) {
    Usage(stderr);
    return kUsage;
  }

  if (const int refused = CheckArguments(args[0], args[1]); refused >= 0) return refused;
  if (!failuresFile.empty()) {
    const platform::FileKind kind = platform::KindOf(failuresFile);
    if (kind == platform::FileKind::Directory || kind == platform::FileKind::Other)
      return Refuse("Список сбоев не является обычным файлом: ", failuresFile);
    if (platform::SameFile(failuresFile, args[0]) || platform::SameFile(failuresFile, args[1]))
      return Refuse("Список сбоев не может заменить источник или таблицу: ", failuresFile);
  }

  // Where the log cannot be written, the reasons it would hold go to standard error at once.
  DebugLog.OnLost = [](const std::string& entry) { Say(entry + "\n"); };
  const std::size_t lostBefore = DebugLog.LostEntries();

  TConverter conv;
  // Beside the log: the program's folder, or the user's own where that cannot be written.
  conv.AppDir = workfolder::For(platform::ExecutablePath());
  conv.SrcFileName = args[0];
  conv.DstFileName = args[1];
  conv.SetConnection();

  const TRunResult run = conv.Run();
  const bool ok = run.done;

  if (!conv.OpenError.empty()) {
    SayUtf8("Не удаётся открыть документ: ");
    Say(text::Utf8ToAnsi(conv.OpenError) + "\n");
  }
  if (conv.DstHeldOpen) {
    const std::string path = text::AnsiToUtf8(platform::PathToAnsi(conv.DstFileName));
    Say(text::Utf8ToAnsi(texts::HeldOpen(path)) + "\n");
  }
  // The outcome in the window's words; the failure names this program's own log, or says that
  // the log could not be written, the reasons then being on standard error above.
  if (ok || DebugLog.LostEntries() == lostBefore) {
    Say(text::Utf8ToAnsi(texts::Outcome(ok, conv.RowCount, conv.ErrorCount,
                                        platform::PathToUtf8(DebugLog.FileName()))));
  } else {
    Say(text::Utf8ToAnsi(texts::OutcomeLogLost(conv.RowCount)));
    SayUtf8("\nПричины сбоев выведены выше.");
  }
  Say("\n");
  // Why the run failed, where the reader's reason above did not say it.
  if (!ok && conv.OpenError.empty() && !run.failure.empty()) Say(run.failure + "\n");
  // Each failed row, and under it which cell and why, as the log has them.
  for (const RowFailure& f : run.failures) {
    SayUtf8("строка ");
    Say(std::to_string(f.row) + ": " + f.message + "\n  " + failure_text::Explain(f) + "\n");
  }
  if (!failuresFile.empty() && !WriteFailures(failuresFile, run.failures)) {
    SayUtf8("Не удаётся записать список сбоев: ");
    Say(platform::PathToAnsi(failuresFile) + "\n");
    return ok ? kFailuresNotWritten : kNotPublished;
  }
  return ok ? kPublished : kNotPublished;
}
