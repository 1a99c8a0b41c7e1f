// How a workbook is read, and what became of the reading: passed down by each reader to the
// parts it reads, so that a caller (a test, a benchmark) chooses the threads and the pieces for
// one reading without touching any other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xls {

// The password Excel uses when the user gave none, e.g. for a write-protected workbook.
inline constexpr std::u16string_view kDefaultPassword = u"VelvetSweatshop";

// Counts of the parts (a worksheet, the shared strings, an OpenDocument content) and .xls
// workbook streams that were large enough to be read in pieces.
struct ReadStatistics {
  unsigned joined = 0;      // their pieces fitted together
  unsigned read_again = 0;  // the pieces did not fit, or one failed: read again in one piece
};

struct ReadOptions {
  // Opens an encrypted .xls; Excel's default one opens those Excel opens without asking.
  std::u16string password = std::u16string(kDefaultPassword);
  // Threads for work that splits; 0: as many as the machine offers (parallel::Workers), 1: all
  // on the caller's thread.
  unsigned workers = 0;
  // A large XML part is cut into pieces of about this many bytes, at the first start tag from
  // there on. Large enough that a piece's fixed costs vanish, small enough that eight threads
  // get work early and finish together, and that the buffers of the pieces under way (new
  // memory, a page fault a page at first touch) stay few: 1 MiB pieces made the 65,530-row
  // register's .xlsx 1.15 times slower than these.
  std::size_t xml_piece_bytes = std::size_t{1} << 18;
  // A worksheet of an .xls is read in pieces of at least this many bytes of records, two pieces
  // for each worker; a smaller workbook stream is read on one thread.
  std::size_t sheet_piece_bytes = 512 * 1024;
  // The tokenizer's shortcuts for the commonest cells and shared strings; without them every
  // cell and string is read token by token (the same values, more slowly).
  bool shortcuts = true;
  // Counted into when given; readings on several threads may share one.
  ReadStatistics* statistics = nullptr;
};

// Counts a part or stream read in pieces: `joined`, or read again.
void CountPieces(const ReadOptions& options, bool joined);

}  // namespace xls
