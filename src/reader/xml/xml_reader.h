// A strict streaming reader for the XML parts of workbook packages: elements, attributes and
// text, pulled one token at a time from bytes that arrive in pieces. Namespaces are resolved
// against a list of known URIs. UTF-8 only; no document type declaration is accepted, so no
// entity is ever defined or expanded (only the five predefined ones and character
// references). Nesting depth and token length are limited; any fault is an error with the
// line it was found on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "status.h"
#include "zip_archive.h"

namespace xls::xml {

class XmlReader {
 public:
  enum class Token { Start, End, Text, Eof };
  // Namespace of an element or attribute outside the known list, and of an unprefixed
  // attribute.
  static constexpr int kOtherNs = -1;
  static constexpr int kNoNs = -2;
  static constexpr int kMaxDepth = 256;
  static constexpr std::size_t kMaxToken = 16 << 20;

  // A namespace declaration in scope: its prefix (empty for the default namespace), the index
  // of its URI, and the depth of the element that declares it.
  struct Binding {
    std::string prefix;
    int ns;
    int depth;
    bool operator==(const Binding&) const = default;
  };
  // Where a reader stands between two tokens: the elements open there (their qualified names
  // one after another, and where each ends) and the namespaces declared on them.
  struct Context {
    std::string open;
    std::vector<std::uint32_t> open_ends;
    std::vector<Binding> bindings;
    bool operator==(const Context&) const = default;
  };

  // `uris` are the namespaces the caller tells apart: Ns() gives an index into them. `part`
  // names the document in error messages.
  XmlReader(container::ChunkInput& input, std::string part,
            std::initializer_list<std::string_view> uris);
  // Reads one piece of a document that was cut between tokens: `bytes`, which begin `offset`
  // bytes into the document, where a reader stands in `context` (null at the document's start,
  // else inside the root element). A piece that is not the `last` may end inside elements:
  // Next gives Eof there, and Where says where.
  XmlReader(std::string bytes, std::uint64_t offset, const Context* context, bool last,
            std::string part, std::span<const std::string_view> uris);

  // The next token. An empty element gives a Start and then an End.
  container::Status Next();
  Token Kind() const { return token_; }
  // Start and End: the element's namespace and local name.
  int Ns() const { return ns_; }
  std::string_view Local() const { return local_; }
  // Start: the decoded value of an attribute, or nothing when it is absent. Valid until the
  // next call of Attr or Next.
  std::optional<std::string_view> Attr(int ns, std::string_view local);
  // Text: the decoded characters (UTF-8), character data and CDATA alike; one run of text may
  // come as several tokens.
  std::string_view Text() const { return text_; }
  // Depth of the current element (1 for the root's Start and End).
  int Depth() const { return depth_; }
  // After a Start: passes over the element's content and its End.
  container::Status Skip();
  // Names compared one by one so far, to find a repeated attribute or a namespace prefix: what
  // a document costs the reader besides its bytes, which must grow with their number only.
  std::uint64_t Comparisons() const { return comparisons_; }
  // The size of a piece, for sizing what is read from it.
  std::size_t PieceSize() const { return buf_.size(); }
  // The bytes of a piece, given back once it is read, so that their memory can take another
  // piece; the reader is spent.
  std::string ReleaseBytes() {
    pos_ = 0;
    return std::move(buf_);
  }
  // Where the reader stands; after Eof, where its piece ended.
  Context Where() const { return {open_, open_ends_, bindings_}; }
  // Right after a Start, a shortcut for the commonest content: when the input holds, already
  // read, an unprefixed child `<name>` with no attributes and plain text (no reference, no
  // CR) up to its `</name>`, reads it whole and gives its text, valid until the next Next. The
  // reader then stands at the child's End (Ns and Local are the child's, Depth the parent's).
  // False, with nothing read, for anything else. `name` must outlive the token.
  bool TakeTextChild(std::string_view name, std::string_view& text);

  // A worksheet cell in its commonest forms: its r, s and t attributes, the text of its v and
  // that of its inline string (decoded), each with whether it is there. The inline string comes
  // as UTF-16 in is16 (is_utf16 set), or, where it is not UTF-8, as the bytes the tokenizer
  // would give in is. Valid until the next call of Next or TakeCell.
  struct CellTag {
    std::string_view r, s, t, v, is;
    std::u16string_view is16;
    bool has_r = false, has_s = false, has_t = false, has_v = false, has_is = false;
    bool is_utf16 = false;
  };
  // Between tokens inside an element, a shortcut for a worksheet's cells: when the input
  // holds, already read (after white space), an unprefixed `<c>` whose attributes are only r,
  // s and t, each once, written name="value" with nothing to decode in the value and single
  // spaces or other white space between them, and which is empty, or holds only a `<v>` of
  // plain text (no reference, no CR), or only an `<is>` holding only a `<t>` or
  // `<t xml:space="preserve">` of text without CR whose references decode, reads it whole. The
  // reader then stands at the c's End (Ns is its namespace, Depth the parent's), as Next would
  // have left it. False, with nothing read, for anything else: Next then reads the same bytes
  // as ever (and refuses a reference that does not decode).
  bool TakeCell(CellTag& cell);
  // The same for shared strings: an unprefixed `<si>` holding only a `<t>` or
  // `<t xml:space="preserve">` of plain text, both without any other attribute, read whole and
  // its text given. The reader then stands at the si's End.
  bool TakeStringItem(std::string_view& text);

 private:
  struct RawAttr {
    std::string_view prefix, local, value, qname;
    int ns;
    bool xmlns;
    bool plain;  // nothing to decode: no reference, no line end or tab
  };
  enum class Step { Done, More, Again };  // a token; more bytes needed; nothing to report

  container::Status Fail(const std::string& what) const;
  // Reads more input, at least doubling what lies unread; `more` false at the end.
  container::Status Fill(bool& more);
  container::Status Parse(Step& step);
  container::Status ParseStartTag(Step& step);
  // One attribute of a start tag, from its name at `p` to its closing quote, which `p` is then
  // past; `whole` false when the input ends inside it.
  container::Status ParseAttribute(const char*& p, const char* end, bool& whole);
  // After a start tag: the element's depth, declarations and names. `colon` is where the
  // prefix of `qname` ends (its size when it has none).
  container::Status OpenElement(std::string_view qname, std::size_t colon);
  container::Status ParseEndTag(Step& step);
  container::Status ParseText(Step& step);
  container::Status ParseMarkup(Step& step);
  container::Status CheckDeclaration(std::string_view body) const;
  container::Status Decode(std::string_view raw, bool attribute, std::string& out) const;
  // TakeCell's inline string, from its "<is>" at `p` to past the c's end tag.
  bool TakeInlineString(const char*& p, const char* end, CellTag& cell);
  bool Resolve(std::string_view prefix, int& ns) const;
  // Whether an attribute of the tag being read, now the last of attrs_, repeats an earlier one;
  // `qname` is its name as written.
  bool Repeated(std::string_view qname);
  void Bind(std::string prefix, int ns);
  void Index();
  // Whether TakeCell or TakeStringItem may look at the bytes ahead: not after a Start of an empty
  // element, and inside an element deep enough.
  bool ReadyToScan();
  void Pop();

  container::ChunkInput& input_;
  std::string part_;
  std::vector<std::string> uris_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::uint64_t dropped_ = 0;  // bytes of input before buf_
  bool eof_ = false;
  bool started_ = false;
  bool root_done_ = false;
  bool pending_end_ = false;  // of an empty element
  bool pop_ = false;          // the last token was an End
  bool ends_inside_ = false;  // a piece that may end inside elements
  Token token_ = Token::Eof;
  int ns_ = kOtherNs;
  std::string_view local_;
  std::string_view text_;
  std::string decoded_;
  std::string inline_;  // TakeCell's inline string, when it had references
  std::u16string inline16_;
  std::vector<RawAttr> attrs_;
  std::string attr_value_;
  std::string open_;                      // qualified names of the open elements, one after another
  std::vector<std::uint32_t> open_ends_;  // where each ends in open_
  std::vector<Binding> bindings_;
  // Transparent lookup by a string_view, so that finding a prefix allocates nothing.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Once more than a few declarations are in scope (a document seldom has more than a few
  // dozen): the innermost declaration of each prefix, as an index into bindings_, and for each
  // binding the one of the same prefix it hides (or -1), so that a prefix is resolved in
  // constant time however many are declared. Below that a look at each is cheaper.
  bool indexed_ = false;
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> innermost_;
  std::vector<int> hides_;
  // The names of a tag's attributes once it has many, so that a repeat is found in constant
  // time each: a tag with thousands of attributes must not cost their square.
  std::unordered_set<std::string_view> attr_names_;
  mutable std::uint64_t comparisons_ = 0;
  int default_ns_ = kOtherNs;  // of unprefixed elements here
  int depth_ = 0;
};

// Appends UTF-8 as UTF-16; false on a malformed sequence, `out` then as it was.
bool AppendUtf8(std::string_view utf8, std::u16string& out);
// Text without CR, its references decoded, as UTF-16 in `out`, which points into `buffer`: what
// Decode and then AppendUtf8 give, in one pass. False where either would refuse it.
bool DecodeUtf16(std::string_view raw, std::u16string& buffer, std::u16string_view& out);

}  // namespace xls::xml
