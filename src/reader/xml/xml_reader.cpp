#include "xml_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace xls::xml {

using container::ChunkInput;
using container::ErrorCode;
using container::Fail;
using container::Status;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Declarations in scope up to which a prefix is looked for one by one.
constexpr std::size_t kFewBindings = 32;

bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Bytes that end a name: space, '/', '>', '=', quotes, '<'.
constexpr auto kEndsName = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view(" \n\t\r/>=\"'<")) t[c] = true;
  return t;
}();

// Bytes of an attribute value that need a closer look: the quotes, '<' (refused), a reference,
// and the white space that normalisation turns into spaces.
constexpr auto kInValue = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("<&\r\n\t\"'")) t[c] = true;
  return t;
}();

// Names are mostly a letter or two: the first byte tells most apart without a call.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

bool AllSpace(std::string_view s) {
  return std::all_of(s.begin(), s.end(), IsSpace);
}

bool EndsName(char c) {
  return kEndsName[static_cast<unsigned char>(c)];
}

bool StartsName(char c) {
  return !EndsName(c) && c != '-' && c != '.' && !(c >= '0' && c <= '9');
}

// The prefix and local part of a qualified name.
void SplitName(std::string_view name, std::string_view& prefix, std::string_view& local) {
  std::size_t colon = 0;
  while (colon < name.size() && name[colon] != ':') ++colon;
  if (colon == name.size()) {
    prefix = {};
    local = name;
  } else {
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
  }
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

}  // namespace

XmlReader::XmlReader(ChunkInput& input, std::string part,
                     std::initializer_list<std::string_view> uris)
    : input_(input), part_(std::move(part)), uris_(uris.begin(), uris.end()) {}

namespace {

// The input of a reader whose bytes are all in its buffer from the start.
class NoInput final : public ChunkInput {
 public:
  Status Read(std::span<std::uint8_t>, std::size_t& got) override {
    got = 0;
    return Status::Ok();
  }
};
NoInput no_input;

}  // namespace

XmlReader::XmlReader(std::string bytes, std::uint64_t offset, const Context* context, bool last,
                     std::string part, std::span<const std::string_view> uris)
    : input_(no_input),
      part_(std::move(part)),
      uris_(uris.begin(), uris.end()),
      buf_(std::move(bytes)),
      dropped_(offset),
      eof_(true),
      ends_inside_(!last) {
  if (!context) return;
  open_ = context->open;
  open_ends_ = context->open_ends;
  depth_ = static_cast<int>(open_ends_.size());
  started_ = true;
  root_done_ = depth_ == 0;
  bindings_ = context->bindings;
  if (bindings_.size() > kFewBindings) Index();
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix.empty()) {
      default_ns_ = it->ns;
      break;
    }
  }
}

Status XmlReader::Fail(const std::string& what) const {
  return container::Fail(ErrorCode::BadWorkbook,
                         part_ + ": " + what + " (байт " + std::to_string(dropped_ + pos_) + ")");
}

Status XmlReader::Fill(bool& more) {
  more = false;
  if (eof_) return Status::Ok();
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    dropped_ += pos_;
    pos_ = 0;
  }
  const std::size_t want = std::max(kChunk, buf_.size());
  std::size_t added = 0;
  while (added < want) {
    std::size_t got = 0;
    if (Status s = input_.Append(buf_, want - added, got); !s.ok()) return s;
    if (got == 0) {
      eof_ = true;
      break;
    }
    added += got;
  }
  more = added > 0;
  return Status::Ok();
}

bool XmlReader::Resolve(std::string_view prefix, int& ns) const {
  if (prefix.empty()) {
    ns = default_ns_;
    return true;
  }
  if (prefix == "xml") {
    ns = kOtherNs;
    return true;
  }
  if (indexed_) {
    if (const auto it = innermost_.find(prefix); it != innermost_.end()) {
      ns = bindings_[static_cast<std::size_t>(it->second)].ns;
      return true;
    }
  } else {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      ++comparisons_;
      if (it->prefix == prefix) {
        ns = it->ns;
        return true;
      }
    }
  }
  ns = kOtherNs;
  return false;
}

void XmlReader::Bind(std::string prefix, int ns) {
  if (prefix.empty()) default_ns_ = ns;
  bindings_.push_back({std::move(prefix), ns, depth_});
  if (indexed_) {
    const int index = static_cast<int>(bindings_.size() - 1);
    const auto [it, added] = innermost_.try_emplace(bindings_.back().prefix, index);
    hides_.push_back(added ? -1 : it->second);
    if (!added) it->second = index;
  } else if (bindings_.size() > kFewBindings) {
    Index();
  }
}

void XmlReader::Index() {
  indexed_ = true;
  innermost_.clear();
  hides_.clear();
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    const auto [it, added] = innermost_.try_emplace(bindings_[i].prefix, static_cast<int>(i));
    hides_.push_back(added ? -1 : it->second);
    if (!added) it->second = static_cast<int>(i);
  }
}

bool XmlReader::Repeated(std::string_view qname) {
  // Few attributes, as nearly every tag has: a look at each earlier one beats hashing.
  constexpr std::size_t kFew = 16;
  const RawAttr& a = attrs_.back();
  const std::size_t n = attrs_.size();
  if (n <= kFew) {
    comparisons_ += n - 1;
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (SameName(attrs_[i].local, a.local) && attrs_[i].prefix == a.prefix) return true;
    return false;
  }
  if (n == kFew + 1) {
    attr_names_.clear();
    for (std::size_t i = 0; i + 1 < n; ++i) attr_names_.insert(attrs_[i].qname);
  }
  return !attr_names_.insert(qname).second;
}

void XmlReader::Pop() {
  --depth_;
  open_.resize(depth_ == 0 ? 0 : open_ends_[static_cast<std::size_t>(depth_ - 1)]);
  open_ends_.pop_back();
  bool default_gone = false;
  while (!bindings_.empty() && bindings_.back().depth > depth_) {
    const Binding& b = bindings_.back();
    default_gone = default_gone || b.prefix.empty();
    if (indexed_) {
      const auto it = innermost_.find(b.prefix);
      if (hides_.back() >= 0) {
        it->second = hides_.back();
      } else {
        innermost_.erase(it);
      }
      hides_.pop_back();
    }
    bindings_.pop_back();
  }
  if (default_gone) {
    default_ns_ = kOtherNs;
    if (indexed_) {
      if (const auto it = innermost_.find(std::string_view()); it != innermost_.end())
        default_ns_ = bindings_[static_cast<std::size_t>(it->second)].ns;
    } else {
      for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        ++comparisons_;
        if (it->prefix.empty()) {
          default_ns_ = it->ns;
          break;
        }
      }
    }
  }
  if (depth_ == 0) root_done_ = true;
}

Status XmlReader::Next() {
  if (pending_end_) {
    pending_end_ = false;
    token_ = Token::End;
    pop_ = true;
    return Status::Ok();
  }
  if (pop_) {
    pop_ = false;
    Pop();
  }
  while (true) {
    Step step = Step::More;
    if (pos_ < buf_.size()) {
      if (Status s = Parse(step); !s.ok()) return s;
    }
    if (step == Step::Done) return Status::Ok();
    if (step == Step::Again) continue;
    if (buf_.size() - pos_ > kMaxToken) return Fail("лексема длиннее предела");
    bool more = false;
    if (Status s = Fill(more); !s.ok()) return s;
    if (more) continue;
    if (pos_ < buf_.size()) return Fail("документ обрывается внутри разметки");
    if (!started_) return Fail("нет корневого элемента");
    if (depth_ > 0 && !ends_inside_) return Fail("документ обрывается внутри элемента");
    token_ = Token::Eof;
    return Status::Ok();
  }
}

Status XmlReader::Parse(Step& step) {
  if (dropped_ == 0 && pos_ == 0 && !started_) {
    if (buf_.size() < 3 && !eof_) {
      step = Step::More;
      return Status::Ok();
    }
    const auto b0 = static_cast<unsigned char>(buf_[0]);
    if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      pos_ = 3;
      step = Step::Again;
      return Status::Ok();
    }
    if (b0 == 0xFE || b0 == 0xFF || b0 == 0) return Fail("не в кодировке UTF-8");
  }
  if (buf_[pos_] != '<') return ParseText(step);
  if (buf_.size() - pos_ < 2) {
    step = Step::More;
    return Status::Ok();
  }
  const char c = buf_[pos_ + 1];
  if (c == '/') return ParseEndTag(step);
  if (c == '?' || c == '!') return ParseMarkup(step);
  return ParseStartTag(step);
}

Status XmlReader::ParseText(Step& step) {
  const char* begin = buf_.data() + pos_;
  const std::size_t avail = buf_.size() - pos_;
  const void* lt = std::memchr(begin, '<', avail);
  if (!lt && !eof_) {
    step = Step::More;
    return Status::Ok();
  }
  const std::size_t n = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - begin) : avail;
  const std::string_view raw(begin, n);
  if (depth_ == 0) {
    if (!AllSpace(raw)) return Fail("текст вне корневого элемента");
    pos_ += n;
    step = Step::Again;
    return Status::Ok();
  }
  if (std::none_of(raw.begin(), raw.end(), [](char c) { return c == '&' || c == '\r'; })) {
    text_ = raw;
  } else {
    if (Status s = Decode(raw, false, decoded_); !s.ok()) return s;
    text_ = decoded_;
  }
  pos_ += n;
  token_ = Token::Text;
  step = Step::Done;
  return Status::Ok();
}

Status XmlReader::ParseMarkup(Step& step) {
  const std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
  auto need = [&](std::string_view end, std::size_t from, std::size_t& at) {
    at = rest.find(end, from);
    return at != std::string_view::npos;
  };
  std::size_t at = 0;
  if (rest[1] == '?') {
    if (!need("?>", 2, at)) {
      step = Step::More;
      return Status::Ok();
    }
    const std::string_view body = rest.substr(2, at - 2);
    if (body.substr(0, 3) == "xml" && (body.size() == 3 || IsSpace(body[3]))) {
      if (dropped_ + pos_ > 3 || started_) return Fail("объявление XML не на своём месте");
      if (Status s = CheckDeclaration(body); !s.ok()) return s;
    }
    pos_ += at + 2;
    step = Step::Again;
    return Status::Ok();
  }
  if (rest.size() < 9) {
    if (eof_) return Fail("документ обрывается внутри разметки");
    step = Step::More;
    return Status::Ok();
  }
  if (rest.substr(0, 4) == "<!--") {
    if (!need("-->", 4, at)) {
      step = Step::More;
      return Status::Ok();
    }
    pos_ += at + 3;
    step = Step::Again;
    return Status::Ok();
  }
  if (rest.substr(0, 9) == "<![CDATA[") {
    if (depth_ == 0) return Fail("данные CDATA вне корневого элемента");
    if (!need("]]>", 9, at)) {
      step = Step::More;
      return Status::Ok();
    }
    const std::string_view raw = rest.substr(9, at - 9);
    if (raw.find('\r') == std::string_view::npos) {
      text_ = raw;
    } else {
      decoded_.clear();
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
          decoded_ += raw[i];
        } else if (i + 1 >= raw.size() || raw[i + 1] != '\n') {
          decoded_ += '\n';
        }
      }
      text_ = decoded_;
    }
    pos_ += at + 3;
    token_ = Token::Text;
    step = Step::Done;
    return Status::Ok();
  }
  if (rest.substr(0, 9) == "<!DOCTYPE") return Fail("объявление типа документа (DOCTYPE)");
  return Fail("неизвестная разметка");
}

Status XmlReader::CheckDeclaration(std::string_view body) const {
  const std::size_t at = body.find("encoding");
  if (at == std::string_view::npos) return Status::Ok();
  const std::size_t q = body.find_first_of("\"'", at);
  if (q == std::string_view::npos) return Fail("повреждённое объявление XML");
  const std::size_t end = body.find(body[q], q + 1);
  if (end == std::string_view::npos) return Fail("повреждённое объявление XML");
  const std::string_view name = body.substr(q + 1, end - q - 1);
  if (!EqualsAsciiNoCase(name, "UTF-8") && !EqualsAsciiNoCase(name, "UTF8"))
    return Fail("кодировка " + std::string(name) + " (читается только UTF-8)");
  return Status::Ok();
}

Status XmlReader::ParseStartTag(Step& step) {
  // The hottest loop of a worksheet: raw pointers, one table lookup per byte, and the name's
  // colon found while scanning it.
  const char* const tag = buf_.data() + pos_;
  const char* const end = buf_.data() + buf_.size();
  const char* p = tag + 1;
  const char* colon = nullptr;
  while (p < end && !EndsName(*p)) {
    if (*p == ':' && !colon) colon = p;
    ++p;
  }
  step = Step::More;
  if (p >= end) return Status::Ok();
  const std::string_view qname(tag + 1, static_cast<std::size_t>(p - tag - 1));
  if (qname.empty() || !StartsName(qname[0])) return Fail("повреждённый открывающий тег");
  attrs_.clear();
  bool empty = false;
  while (true) {
    const char* const before = p;
    while (p < end && IsSpace(*p)) ++p;
    if (p >= end) return Status::Ok();
    if (*p == '>') {
      ++p;
      break;
    }
    if (*p == '/') {
      if (p + 1 >= end) return Status::Ok();
      if (p[1] != '>') return Fail("повреждённый открывающий тег");
      empty = true;
      p += 2;
      break;
    }
    if (p == before || !StartsName(*p)) return Fail("повреждённый атрибут");
    bool whole = false;
    if (Status s = ParseAttribute(p, end, whole); !s.ok() || !whole) return s;
  }
  const std::size_t prefix_size = colon ? static_cast<std::size_t>(colon - tag - 1) : 0;
  if (Status s = OpenElement(qname, colon ? prefix_size : qname.size()); !s.ok()) return s;
  pos_ += static_cast<std::size_t>(p - tag);
  pending_end_ = empty;
  token_ = Token::Start;
  step = Step::Done;
  return Status::Ok();
}

Status XmlReader::ParseAttribute(const char*& p, const char* end, bool& whole) {
  const char* const name_at = p;
  const char* name_colon = nullptr;
  while (p < end && !EndsName(*p)) {
    if (*p == ':' && !name_colon) name_colon = p;
    ++p;
  }
  const char* const name_end = p;
  while (p < end && IsSpace(*p)) ++p;
  if (p + 1 >= end) return Status::Ok();
  if (*p != '=') return Fail("атрибут без значения");
  ++p;
  while (p < end && IsSpace(*p)) ++p;
  if (p >= end) return Status::Ok();
  const char quote = *p;
  if (quote != '"' && quote != '\'') return Fail("значение атрибута без кавычек");
  // Values are short (a reference, a style number): one pass, no call.
  const char* const value_at = p + 1;
  const char* close = value_at;
  bool amp = false, plain = true;
  for (; close < end; ++close) {
    if (!kInValue[static_cast<unsigned char>(*close)]) continue;
    if (*close == quote) break;
    if (*close == '<') return Fail("знак < в значении атрибута");
    if (*close == '&') amp = true;
    if (*close != '"' && *close != '\'') plain = false;
  }
  if (close >= end) return Status::Ok();
  const std::string_view value(value_at, static_cast<std::size_t>(close - value_at));
  if (amp) {
    if (Status s = Decode(value, true, attr_value_); !s.ok()) return s;
  }
  RawAttr a{};
  a.qname = std::string_view(name_at, static_cast<std::size_t>(name_end - name_at));
  if (name_colon) {
    a.prefix = a.qname.substr(0, static_cast<std::size_t>(name_colon - name_at));
    a.local = a.qname.substr(a.prefix.size() + 1);
  } else {
    a.local = a.qname;
  }
  a.value = value;
  a.plain = plain;
  a.xmlns = (a.prefix.empty() && a.local == "xmlns") || a.prefix == "xmlns";
  attrs_.push_back(a);
  if (Repeated(a.qname)) return Fail("повторённый атрибут");
  p = close + 1;
  whole = true;
  return Status::Ok();
}

Status XmlReader::OpenElement(std::string_view qname, std::size_t colon) {
  if (root_done_) return Fail("второй корневой элемент");
  if (depth_ >= kMaxDepth) return Fail("слишком глубокая вложенность элементов");
  ++depth_;
  started_ = true;
  for (const RawAttr& a : attrs_) {
    if (!a.xmlns) continue;
    std::string uri;
    if (Status s = Decode(a.value, true, uri); !s.ok()) return s;
    const auto it = std::find(uris_.begin(), uris_.end(), uri);
    Bind(std::string(a.prefix.empty() ? std::string_view() : a.local),
         it == uris_.end() ? kOtherNs : static_cast<int>(it - uris_.begin()));
  }
  for (RawAttr& a : attrs_) {
    if (a.xmlns) continue;
    if (a.prefix.empty()) {
      a.ns = kNoNs;
    } else if (!Resolve(a.prefix, a.ns)) {
      return Fail("необъявленный префикс " + std::string(a.prefix));
    }
  }
  const std::string_view prefix =
      colon < qname.size() ? qname.substr(0, colon) : std::string_view();
  local_ = colon < qname.size() ? qname.substr(colon + 1) : qname;
  if (prefix.empty())
    ns_ = default_ns_;
  else if (!Resolve(prefix, ns_))
    return Fail("необъявленный префикс " + std::string(prefix));
  open_.append(qname);
  open_ends_.push_back(static_cast<std::uint32_t>(open_.size()));
  return Status::Ok();
}

Status XmlReader::ParseEndTag(Step& step) {
  const std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
  // End tags are short: a plain loop beats a call.
  std::size_t gt = 2;
  while (gt < rest.size() && rest[gt] != '>') ++gt;
  if (gt >= rest.size()) {
    step = Step::More;
    return Status::Ok();
  }
  std::string_view qname = rest.substr(2, gt - 2);
  while (!qname.empty() && IsSpace(qname.back())) qname.remove_suffix(1);
  const std::size_t begin =
      depth_ > 1 ? open_ends_[static_cast<std::size_t>(depth_ - 2)] : std::size_t{0};
  if (depth_ == 0 || std::string_view(open_).substr(begin) != qname)
    return Fail("закрывающий тег не совпадает с открывающим");
  std::string_view prefix;
  SplitName(qname, prefix, local_);
  if (prefix.empty())
    ns_ = default_ns_;
  else
    Resolve(prefix, ns_);
  pos_ += gt + 1;
  token_ = Token::End;
  pop_ = true;
  step = Step::Done;
  return Status::Ok();
}

std::optional<std::string_view> XmlReader::Attr(int ns, std::string_view local) {
  for (const RawAttr& a : attrs_) {
    if (a.xmlns || a.ns != ns || !SameName(a.local, local)) continue;
    if (a.plain) return a.value;
    Decode(a.value, true, attr_value_);  // checked when the tag was read
    return attr_value_;
  }
  return std::nullopt;
}

Status XmlReader::Skip() {
  const int depth = depth_;
  while (true) {
    if (Status s = Next(); !s.ok()) return s;
    if (token_ == Token::End && depth_ == depth) return Status::Ok();
    if (token_ == Token::Eof) return Fail("документ обрывается внутри элемента");
  }
}

}  // namespace xls::xml
