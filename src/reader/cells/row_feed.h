// A sheet's first rows handed to their user while the rest of it is still being read, so that
// using them overlaps the reading and their cells can be let go before the last ones are read.
#pragma once

#include <cstdint>

namespace xls::cells {

class Sheet;

class RowFeed {
 public:
  virtual ~RowFeed() = default;
  // Rows [0, rows) (0-based) of `sheet` hold every cell they ever will: they may be used, and
  // let go (Sheet::ReleaseRowsBefore), before this returns. Called by the reading, one call at
  // a time and with `rows` growing, while later parts of the sheet are read on other threads;
  // the sheet does not change during a call. The reading may still fail afterwards.
  virtual void Ready(Sheet& sheet, int rows) = 0;
  // What Ready gave does not count: the sheet is read again from its start, and that reading
  // gives it whole, without Ready.
  virtual void Restart() = 0;
};

// Joins `piece`, read apart, to `sheet` (Sheet::AppendAfter) and hands `feed` the rows before
// `whole` (0-based: those no later piece can add to) that the sheet now indexes. Throws when the
// piece does not go on after the cells before it: the reading in pieces then fails, and the part
// is read again whole.
void FeedPiece(RowFeed& feed, Sheet& sheet, Sheet& piece, std::uint64_t whole);
// After a reading in pieces that fed `feed` failed: the cells joined go, and the feed starts
// again.
void Unfeed(RowFeed& feed, Sheet& sheet);

}  // namespace xls::cells
