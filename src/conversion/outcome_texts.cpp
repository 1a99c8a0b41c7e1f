#include "outcome_texts.h"

#include "platform.h"

namespace texts {
namespace {

// "Преобразрвание" is misspelt as users have always seen it; scripts may match it too.
constexpr std::string_view kDone = "Преобразрвание выполнено.\nСтрок преобразовано: ";
constexpr std::string_view kFailedRows = "\nКоличество сбоев: ";
constexpr std::string_view kFailed =
    "В процессе преобразрвания возник сбой.\nСтрок преобразовано: ";
constexpr std::string_view kSeeLog =
    "\nЗа более подробной информацией\nобратитесь к файлу журнала ";
constexpr std::string_view kInFolder = "\nв папке ";
constexpr std::string_view kLogLost = "\nЖурнал не удалось записать.";
constexpr std::string_view kHeldOpen = " открыт в другой программе;";
constexpr std::string_view kCloseAndRetry = " закройте её и повторите";

}  // namespace

std::string Outcome(bool done, int rowCount, int errorCount, std::string_view logPath) {
  std::string s(done ? kDone : kFailed);
  s += std::to_string(rowCount);
  if (done) {
    s += kFailedRows;
    s += std::to_string(errorCount);
    return s;
  }
  // The name on the line the user has always read, and the folder it is really in below, where
  // a long path does not push the name out of sight.
  std::string folder = platform::ExtractFilePath(logPath);
  s += kSeeLog;
  s += logPath.substr(folder.size());
  // "C:\\" and "/" stay as they are.
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == platform::kPathSeparator) &&
      folder[folder.size() - 2] != ':')
    folder.pop_back();
  if (!folder.empty()) {
    s += kInFolder;
    s += folder;
  }
  return s;
}

std::string OutcomeLogLost(int rowCount) {
  std::string s(kFailed);
  s += std::to_string(rowCount);
  s += kLogLost;
  return s;
}

std::string HeldOpen(std::string_view path) {
  std::string s = "файл ";
  s += path;
  s += kHeldOpen;
  s += kCloseAndRetry;
  return s;
}

std::string OutcomeHeldOpen(std::string_view fileName) {
  // The label breaks lines only where its text does, and the window is narrow: the name has a
  // line of its own. Nothing was written, so no rows are counted.
  std::string s(kFailed.substr(0, kFailed.find('\n') + 1));
  s += "Файл ";
  s += fileName;
  s += "\n";
  s += kHeldOpen.substr(1);
  s += "\n";
  s += kCloseAndRetry.substr(1);
  s += ".";
  return s;
}

}  // namespace texts
