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

  // Takes the next piece; false when there is none or a piece failed.
  bool Take(std::string& piece, std::uint64_t& at, std::size_t& index, bool& last) {
    std::unique_lock lock(mutex_);
    // Reading runs at most a few pieces ahead of joining: a join that waits (for the shared
    // strings, or while the caller uses the rows joined) must not leave the whole part read
    // into pieces meanwhile.
    joined_more_.wait(lock, [this] { return failed_ || pieces_.size() - joined_ < ahead_; });
    if (failed_ || (input_done_ && carry_.empty()) || job_.enough.load()) return false;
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
    std::string rest = Spare();
    rest.assign(carry_, cut);
    carry_.resize(cut);
    piece.swap(carry_);
    carry_.swap(rest);
    carry_.reserve(piece_ + std::min(piece_, kReadBytes));
    at = carry_at_;
    carry_at_ += cut;
    last = input_done_ && carry_.empty();
    try {
      pieces_.push_back({start_(), false});
    } catch (const std::bad_alloc&) {
      return Failed();
    }
    index = pieces_.size() - 1;
    return true;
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
      joined_more_.notify_all();
    }
    joining_ = false;
  }

  bool Failed() {
    failed_ = true;
    joined_more_.notify_all();
    return false;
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

  void Work() {
    std::string piece;
    std::uint64_t at = 0;
    std::size_t index = 0;
    bool last = false;
    while (Take(piece, at, index, last)) {
      bool ok = false;
      try {
        std::unique_lock lock(mutex_);
        void* const result = pieces_[index].result;
        lock.unlock();
        XmlReader xml(std::move(piece), at, &context_, last, job_.part, job_.uris);
        piece = {};
        ok = Parse(result, xml) && (last || xml.Where() == context_);
        piece = xml.ReleaseBytes();
      } catch (const std::bad_alloc&) {
      }
      std::unique_lock lock(mutex_);
      // Kept for a later piece: memory touched for the first time costs a page fault a page,
      // which over a large part costs more than reading it.
      if (piece.capacity() >= piece_ && spare_.size() <= workers_)
        spare_.push_back(std::move(piece));
      piece = {};
      if (ok) {
        pieces_[index].read = true;
        JoinReady(lock);
      } else {
        failed_ = true;
        joined_more_.notify_all();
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
  std::mutex mutex_;
  std::condition_variable joined_more_;  // a piece was joined, or one failed
  std::string carry_;                    // read and not yet in a piece
  std::vector<std::string> spare_;       // buffers of pieces read, for the next ones
  std::uint64_t carry_at_ = 0;
  bool input_done_ = false;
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

bool XmlPieces::ReadPieces(const std::function<void*()>& start,
                           const std::function<bool(void*, XmlReader&)>& parse,
                           const std::function<void(void*)>& join) {
  PieceReader reader(*this, start, parse, join);
  const bool ok = reader.Read();
  CountPieces(options, ok);
  return ok;
}

}  // namespace xls::xml
