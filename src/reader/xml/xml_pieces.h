// A large XML part read on several cores: its bytes are cut before the start tags of an element
// that follows itself many times (a worksheet's rows, the shared strings), each piece is parsed
// on its own on one of the reading's worker threads while the part is still being read, and the
// caller joins the pieces' results in order. A cut found by a byte scan may lie inside a
// comment, CDATA or a processing instruction, so every piece must end where the next begins: at
// a token boundary, with the same elements open and the same namespaces in scope. When one does
// not, or a piece fails, nothing of the pieces counts and the caller reads the part again in one
// piece, which then gives the document's own result or error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "read_options.h"
#include "xml_reader.h"
#include "zip_archive.h"

namespace xls::xml {

// Whether a part of `size` bytes is worth reading in pieces.
bool WorthPieces(std::uint64_t size, const container::ReadOptions& options);

// Opens a large part (a worksheet, the shared strings, OpenDocument content). One worth reading
// in pieces (`apart`) is left to the thread that cuts them to inflate (see XmlPieces::input);
// another is inflated ahead on a thread of its own while it is parsed. `limit` as for
// ZipArchive::OpenEntry.
container::Status OpenLargePart(container::ZipArchive& zip, const container::ZipEntry& entry,
                                const container::ReadOptions& options, std::uint64_t limit,
                                std::unique_ptr<container::ChunkInput>& in, bool& apart);

struct XmlPieces {
  // Read by the thread that cuts the pieces, one thread at a time. An input that inflates is
  // best given as it is, without a thread reading ahead: the thread that cuts then inflates too,
  // and no hand-over between two threads stands between the pieces.
  container::ChunkInput& input;
  // The workers and the size of the pieces; the part is counted in its statistics.
  const container::ReadOptions& options;
  std::string part;                        // names the part in error messages
  std::span<const std::string_view> uris;  // as XmlReader takes them
  std::string_view local;                  // the element before which the part is cut
  // An element that may hold the first of those at the part's start, as a table's header rows
  // do: when one begins before the first cut, the first piece goes on past its end.
  std::string_view head_through = {};
  std::atomic<bool> enough = false;  // see Enough

  // Called from parse or join once the pieces taken so far hold all the caller needs from the
  // part: no further piece is taken, and Read is true when those were read, fitted and joined.
  void Enough() { enough.store(true); }

  // Reads the part into `results`, one for each piece in document order (the first holds what
  // comes before the first cut). parse(result, xml), called from several threads at once, reads
  // `xml` to its Eof into `result`, and gives false when the piece cannot be read on its own
  // (an error in it, or a value it would need from the piece before). join(result) is called
  // for one piece after another in document order, never two at once, as soon as a piece and
  // all before it were read and fitted, while later ones are still being read. True when every
  // piece was read, fitted and joined; false when the part must be read again in one piece: the
  // input is then spent, and what the pieces joined so far is to be undone.
  template <typename Result, typename Parse, typename Join>
  bool Read(std::deque<Result>& results, Parse parse, Join join) {
    return ReadPieces([&results]() -> void* { return &results.emplace_back(); },
                      [&parse](void* result, XmlReader& xml) -> bool {
                        return parse(*static_cast<Result*>(result), xml);
                      },
                      [&join](void* result) { join(*static_cast<Result*>(result)); });
  }

 private:
  // `start` makes room for the next piece's result (under a lock, in document order).
  bool ReadPieces(const std::function<void*()>& start,
                  const std::function<bool(void*, XmlReader&)>& parse,
                  const std::function<void(void*)>& join);
};

}  // namespace xls::xml
