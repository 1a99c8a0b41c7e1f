#include "xml_pieces.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "parallel.h"
#include "prefetch_input.h"

namespace xls::xml {

using container::CountPieces;
using container::ReadOptions;
using container::Status;

namespace {

// What is read at a time: enough to fill a piece in few reads, no more.
constexpr std::size_t kReadBytes = 256 * 1024;
constexpr std::size_t kMinRead = 4096;

bool EndsName(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '/' || c == '>';
}

// The first start tag whose local name is `local`, by a byte scan: its "<" and qualified name
// in `marker`; npos when none lies whole in `bytes`.
std::size_t FindFirstTag(std::string_view bytes, std::string_view local, std::string& marker) {
  for (std::size_t at = 0; (at = bytes.find('<', at)) != std::string_view::npos; ++at) {
    std::size_t end = at + 1;
    while (end < bytes.size() && !EndsName(bytes[end]) && bytes[end] != '<') ++end;
    if (end >= bytes.size()) return std::string_view::npos;
    const std::string_view name = bytes.substr(at + 1, end - at - 1);
    if (name.empty() || name[0] == '/' || name[0] == '!' || name[0] == '?') continue;
    if (name == local || (name.size() > local.size() && name.ends_with(local) &&
                          name[name.size() - local.size() - 1] == ':')) {
      marker = "<" + std::string(name);
      return at;
    }
  }
  return std::string_view::npos;
}

// The first `marker` at or after `from` that a byte ending a name follows; npos when none lies
// whole in `bytes`.
std::size_t FindTag(std::string_view bytes, std::string_view marker, std::size_t from) {
  while ((from = bytes.find(marker, from)) != std::string_view::npos) {
    const std::size_t after = from + marker.size();
    if (after >= bytes.size()) return std::string_view::npos;
    if (EndsName(bytes[after])) return from;
    ++from;
  }
  return std::string_view::npos;
}

class PieceReader {
  // A piece cut and not yet parsed.
  struct Cutting {
    std::string bytes;
    std::uint64_t at = 0;   // of its first byte in the part
    std::size_t index = 0;  // in pieces_
    bool last = false;      // the part ends with it
  };

 public:
  PieceReader(XmlPieces& job, const std::function<void*()>& start,
              const std::function<bool(void*, XmlReader&)>& parse,
              const std::function<void(void*)>& join)
      : job_(job),
        start_(start),
        parse_(parse),
        join_(join),
        workers_(parallel::WorkersOr(job.options.workers)),
        piece_(std::max<std::size_t>(job.options.xml_piece_bytes, 1)),
        ahead_(4 * std::size_t{workers_}) {}

  bool Read() {
    if (!ReadHead()) return false;
    parallel::For(workers_, workers_, [this](std::size_t) { Work(); });
    std::unique_lock lock(mutex_);
    JoinReady(lock);
    return !failed_ && joined_ == pieces_.size();
  }

 private:
  // Appends up to `want` bytes of input to the carry; false on a failure.
  bool ReadMore(std::size_t want) {
    std::size_t got = 0;
    const Status s = job_.input.Append(carry_, want, got);
    if (!s.ok()) return false;
    input_done_ = got == 0;
    return true;
  }

  // Everything before the first cut, read on the caller's thread: where it ends is where every
  // other piece must begin and end.
  bool ReadHead() {
    std::size_t cut = std::string_view::npos;
    // Each look scans from the start: reading at least as much again as is held keeps the scans
    // together linear in the bytes.
    while ((cut = FindFirstTag(carry_, job_.local, marker_)) == std::string_view::npos) {
      if (input_done_ || carry_.size() > std::max(4 * piece_, kReadBytes) ||
          !ReadMore(std::max(kMinRead, carry_.size())))
        return false;
    }
    if (cut == 0) return false;
    if (!job_.head_through.empty() && !HeadThrough(cut)) return false;
    std::string head = carry_.substr(0, cut);
    carry_.erase(0, cut);
    carry_at_ = cut;
    void* const result = start_();
    pieces_.push_back({result, false});
    XmlReader xml(std::move(head), 0, nullptr, false, job_.part, job_.uris);
    if (!Parse(result, xml)) return false;
    context_ = xml.Where();
    pieces_[0].read = true;
    return !context_.open_ends.empty();
  }

  // Moves `cut` past the end of a head_through element that begins before it, to the first
  // cut after that end; false when the input ends or runs long first.
  bool HeadThrough(std::size_t& cut) {
    const std::size_t colon = marker_.find(':');
    const std::string prefix =
        colon == std::string::npos ? std::string() : marker_.substr(1, colon);
    const std::string start = "<" + prefix + std::string(job_.head_through);
    const std::size_t at = FindTag(carry_.substr(0, cut + 1), start, 0);
    if (at == std::string_view::npos || at > cut) return true;
    const std::string end = "</" + prefix + std::string(job_.head_through);
    std::size_t from = at;
    while (true) {
      const std::size_t close = FindTag(carry_, end, from);
      if (close != std::string_view::npos) {
        cut = FindTag(carry_, marker_, close);
        if (cut != std::string_view::npos) return true;
      }
      if (input_done_ || carry_.size() > std::max(4 * piece_, kReadBytes) ||
          !ReadMore(std::max(kMinRead, carry_.size())))
        return false;
    }
  }

  bool Parse(void* result, XmlReader& xml) {
    try {
      return parse_(result, xml) && xml.Kind() == XmlReader::Token::Eof;
    } catch (...) {
      // The reading in one piece meets the same trouble and reports it.
      return false;
    }
  }

  // Cuts pieces off the input while fewer than a few wait to be parsed; called by one thread
  // at a time, without the lock, which the input needs not. Waiting for the input here keeps
  // no thread from parsing, handing over or joining a piece, and while the parsing keeps up,
  // the thread that cuts goes on cutting: the pieces reach the parsing at the pace the input
  // is inflated, without a hand-over between threads for each.
  void CutSome() {
    while (true) {
      std::string rest;
      {
        std::unique_lock lock(mutex_);
        if (failed_ || job_.enough.load()) {
          cut_done_ = true;
          return;
        }
        if (!AheadRoom() || waiting_.size() >= workers_) return;
        rest = Spare();
      }
      Cutting piece;
      const bool cut = Cut(piece, rest);
      std::unique_lock lock(mutex_);
      if (!cut) {
        cut_done_ = true;
        return;
      }
      try {
        pieces_.push_back({start_(), false});
      } catch (const std::bad_alloc&) {
        failed_ = true;
        cut_done_ = true;
        return;
      }
      piece.index = pieces_.size() - 1;
      cut_done_ = piece.last;
      waiting_.push_back(std::move(piece));
      lock.unlock();
      changed_.notify_one();
      if (cut_done_) return;
    }
  }

  // Cuts the next piece off the carry, reading on as needed; `rest` is a buffer for what
  // follows it. False when there is none, or on a failure (then failed_ is set).
  bool Cut(Cutting& piece, std::string& rest) {
    if (input_done_ && carry_.empty()) return false;
    std::size_t cut;
    std::size_t from = std::max<std::size_t>(piece_, 1);
    while ((cut = FindTag(carry_, marker_, from)) == std::string_view::npos) {
      if (input_done_) {
        cut = carry_.size();
        break;
      }
      // A piece holds no token longer than a reader in one piece accepts.
      if (carry_.size() > XmlReader::kMaxToken) return Failed();
      from = std::max(from, carry_.size() - std::min(carry_.size(), marker_.size()));
      const std::size_t short_of = piece_ + marker_.size() + 1 - std::min(carry_.size(), piece_);
      if (!ReadMore(std::clamp(short_of, kMinRead, kReadBytes))) return Failed();
    }
    rest.assign(carry_, cut);
    carry_.resize(cut);
    piece.bytes.swap(carry_);
    carry_.swap(rest);
    carry_.reserve(piece_ + std::min(piece_, kReadBytes));
    piece.at = carry_at_;
    carry_at_ += cut;
    piece.last = input_done_ && carry_.empty();
    return true;
  }

  bool AheadRoom() const {
    // Reading runs at most a few pieces ahead of joining: a join that waits (for the shared
    // strings, or while the caller uses the rows joined) must not leave the whole part read
    // into pieces meanwhile.
    return pieces_.size() - joined_ < ahead_;
  }

  // Joins the pieces read, in order, unless another thread is at it; called with the lock held,
  // which is let go while a piece is joined.
  void JoinReady(std::unique_lock<std::mutex>& lock) {
    if (joining_) return;
    joining_ = true;
    while (!failed_ && joined_ < pieces_.size() && pieces_[joined_].read) {
      void* const result = pieces_[joined_].result;
      lock.unlock();
      bool ok = true;
      try {
        join_(result);
      } catch (...) {
        ok = false;
      }
      lock.lock();
      if (!ok) failed_ = true;
      ++joined_;
      changed_.notify_all();
    }
    joining_ = false;
  }

  // Called by the thread that cuts, without the lock.
  bool Failed() {
    const std::lock_guard lock(mutex_);
    failed_ = true;
    return false;
  }

  void* Result(std::size_t index) {
    const std::lock_guard lock(mutex_);
    return pieces_[index].result;
  }

  // A buffer that held a piece already read, else a new one; called with the lock held.
  std::string Spare() {
    std::string s;
    if (!spare_.empty()) {
      s.swap(spare_.back());
      spare_.pop_back();
      s.clear();
    }
    return s;
  }

  // Takes the next piece cut, first cutting more while no other thread does and few wait;
  // false when there is none or a piece failed.
  bool Take(Cutting& piece) {
    std::unique_lock lock(mutex_);
    while (true) {
      if (failed_) return false;
      if (!cutting_ && !cut_done_ && AheadRoom() && waiting_.size() < workers_) {
        cutting_ = true;
        lock.unlock();
        try {
          CutSome();
        } catch (...) {
          lock.lock();
          failed_ = true;
          cutting_ = false;
          cut_done_ = true;
          changed_.notify_all();
          throw;
        }
        lock.lock();
        cutting_ = false;
        // Another thread may cut on, or find the end.
        changed_.notify_all();
        continue;
      }
      if (!waiting_.empty()) break;
      if (cut_done_) return false;
      changed_.wait(lock);
    }
    piece = std::move(waiting_.front());
    waiting_.pop_front();
    return true;
  }

  void Work() {
    Cutting piece;
    while (Take(piece)) {
      bool ok = false;
      try {
        void* const result = Result(piece.index);
        XmlReader xml(std::move(piece.bytes), piece.at, &context_, piece.last, job_.part,
                      job_.uris);
        piece.bytes = {};
        ok = Parse(result, xml) && (piece.last || xml.Where() == context_);
        piece.bytes = xml.ReleaseBytes();
      } catch (const std::bad_alloc&) {
      }
      std::unique_lock lock(mutex_);
      // Kept for a later piece: memory touched for the first time costs a page fault a page,
      // which over a large part costs more than reading it.
      if (piece.bytes.capacity() >= piece_ && spare_.size() <= 2 * std::size_t{workers_})
        spare_.push_back(std::move(piece.bytes));
      piece.bytes = {};
      if (ok) {
        pieces_[piece.index].read = true;
        JoinReady(lock);
      } else {
        failed_ = true;
        changed_.notify_all();
      }
    }
  }

  XmlPieces& job_;
  const std::function<void*()>& start_;
  const std::function<bool(void*, XmlReader&)>& parse_;
  const std::function<void(void*)>& join_;
  const unsigned workers_;
  const std::size_t piece_;
  const std::size_t ahead_;  // pieces taken and not yet joined, at most
  std::string marker_;       // "<" and the qualified name the cuts come before
  XmlReader::Context context_;
  // The input and the carry: only the thread that cuts (cutting_) uses them.
  std::string carry_;  // read and not yet in a piece
  std::uint64_t carry_at_ = 0;
  bool input_done_ = false;
  // Guards the rest.
  std::mutex mutex_;
  // A piece was cut, joined or failed, or the thread that cut stopped.
  std::condition_variable changed_;
  std::vector<std::string> spare_;  // buffers of pieces read, for the next ones
  std::deque<Cutting> waiting_;     // cut and not yet parsed
  bool cutting_ = false;            // a thread cuts pieces
  bool cut_done_ = false;           // no more pieces are cut
  bool failed_ = false;
  struct Piece {
    void* result;
    bool read;  // and fitted
  };
  std::deque<Piece> pieces_;  // taken so far, in order
  std::size_t joined_ = 0;    // pieces joined
  bool joining_ = false;      // a thread joins pieces
};

}  // namespace

bool WorthPieces(std::uint64_t size, const ReadOptions& options) {
  return parallel::WorkersOr(options.workers) > 1 &&
         size >= 2 * std::uint64_t{std::max<std::size_t>(options.xml_piece_bytes, 1)};
}

container::Status OpenLargePart(container::ZipArchive& zip, const container::ZipEntry& entry,
                                const container::ReadOptions& options, std::uint64_t limit,
                                std::unique_ptr<container::ChunkInput>& in, bool& apart) {
  apart = WorthPieces(entry.size, options);
  return apart ? zip.OpenEntry(entry, in, limit) : container::OpenEntryAhead(zip, entry, in, limit);
}

bool XmlPieces::ReadPieces(const std::function<void*()>& start,
                           const std::function<bool(void*, XmlReader&)>& parse,
                           const std::function<void(void*)>& join) {
  PieceReader reader(*this, start, parse, join);
  const bool ok = reader.Read();
  CountPieces(options, ok);
  return ok;
}

}  // namespace xls::xml
