#include "row_feed.h"

#include <algorithm>
#include <stdexcept>

#include "sheet.h"

namespace xls::cells {

void FeedPiece(RowFeed& feed, Sheet& sheet, Sheet& piece, std::uint64_t whole) {
  if (!sheet.AppendAfter(piece)) throw std::runtime_error("часть листа не продолжает прочитанные");
  const auto ready = static_cast<int>(std::min<std::uint64_t>(whole, sheet.RowCount()));
  if (ready > 0) feed.Ready(sheet, ready);
}

void Unfeed(RowFeed& feed, Sheet& sheet) {
  // The texts of the pieces fed stay in the table, unused.
  sheet.ClearCells();
  feed.Restart();
}

}  // namespace xls::cells
