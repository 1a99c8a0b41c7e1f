// The texts that tell a user how a run went, shared by the window and xls2dbf (UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace texts {

// The application's title: the window's caption and the error box's.
inline constexpr char kTitle[] = "Конвертер БД";

// Shown while a run goes on.
inline constexpr char kProgress[] = "Выполняется преобразование...\nПожалуйста подождите.";

// The status after a run. A completed run gives the rows converted and failed; a failed one the
// rows converted and where to read why: the log's file name, then its folder on a line of its
// own (`logPath` in UTF-8, the folder left out when it has none).
std::string Outcome(bool done, int rowCount, int errorCount, std::string_view logPath);
// The status after a failed run whose log could not be written, so that no log can be named.
std::string OutcomeLogLost(int rowCount);

// Why a table could not replace its destination `path`: another program holds that open. For
// the log and xls2dbf, which name the whole path.
std::string HeldOpen(std::string_view path);
// The status after a run whose table could not replace its destination for that reason; the
// window names the file (`fileName`) only: its folder stands in the destination's edit above.
std::string OutcomeHeldOpen(std::string_view fileName);

}  // namespace texts
