// The JSON reader: nlohmann's SAX parser feeds a TreeBuilder.
//
// nlohmann's SAX callbacks carry no positions, so the parser reads the text through an iterator that
// counts the bytes consumed. When a callback arrives, its token has just been read: the token starts
// at the first byte after the previous callback's end that is not blank, "," or ":". A number's
// token is followed by one byte read ahead, which is always a blank or a structural character, so
// it never hides the start of the next token.
#include <cstdio>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "manifest/document/line_index.h"
#include "manifest/document/reader.h"
#include "manifest/document/tree_builder.h"
#include "util/utf8.h"

namespace corvane::doc {

namespace {

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, std::size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_;
  std::size_t* consumed_;
};

// Parser messages may quote the bytes last read, which can be invalid UTF-8: keep them printable.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The parser quotes the whole token it last read ("...; last read: '<token>'; expected ..."), which
// can be as long as the input: keep a short prefix of it.
std::string clip_last_read(std::string_view reason) {
  constexpr std::string_view kOpen = "last read: '";
  const std::size_t open = reason.find(kOpen);
  if (open == std::string_view::npos) return std::string(reason);
  const std::size_t start = open + kOpen.size();
  std::size_t end = reason.find("'; expected ", start);
  if (end == std::string_view::npos) end = reason.rfind('\'');
  if (end == std::string_view::npos || end < start) return std::string(reason);
  return std::string(reason.substr(0, start)) + clipped(reason.substr(start, end - start)) +
         std::string(reason.substr(end));
}

// The reason without its "; last read: '<token>'" part.
std::string drop_last_read(std::string_view reason) {
  constexpr std::string_view kOpen = "; last read: '";
  const std::size_t open = reason.find(kOpen);
  if (open == std::string_view::npos) return std::string(reason);
  std::size_t end = reason.find("'; expected ", open + kOpen.size());
  if (end == std::string_view::npos) end = reason.rfind('\'');
  if (end == std::string_view::npos || end < open + kOpen.size()) return std::string(reason.substr(0, open));
  return std::string(reason.substr(0, open)) + std::string(reason.substr(end + 1));
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." -> the part
// after the position.
std::string_view after_position(std::string_view what) {
  std::size_t column = what.find("column ");
  std::size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

class Handler {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit Handler(std::string_view text) : text_(text), lines_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) scan_from_ = 3;  // the parser skips a UTF-8 BOM
  }

  std::size_t consumed = 0;  // advanced by CountingIterator

  bool null() { return scalar(Kind::Null, "null"); }
  bool boolean(bool v) { return scalar(Kind::Bool, v ? "true" : "false"); }
  bool number_integer(number_integer_t v) {
    auto node = number(v < 0 ? Kind::Int : Kind::UInt);
    if (v < 0) {
      node->i = v;
    } else {
      node->u = static_cast<std::uint64_t>(v);
    }
    return add(std::move(node));
  }
  bool number_unsigned(number_unsigned_t v) {
    auto node = number(Kind::UInt);
    node->u = v;
    return add(std::move(node));
  }
  bool number_float(number_float_t v, const string_t& literal) {
    auto node = make(Kind::Float, true);
    node->text = literal;
    node->f = v;
    return add(std::move(node));
  }
  bool string(string_t& v) {
    auto node = make(Kind::String, false);
    node->text = std::move(v);
    return add(std::move(node));
  }
  bool binary(binary_t&) { return false; }  // never produced by the JSON parser
  bool key(string_t& k) { return string(k); }
  bool start_object(std::size_t) { return open(Kind::Map); }
  bool start_array(std::size_t) { return open(Kind::Seq); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    const std::string_view reason = after_position(ex.what());
    error_.message = printable(clip_last_read(reason));
    error_.message_without_values = printable(drop_last_read(reason));
    error_.pos = lines_.after(position);
    return false;
  }

  Decoded<Document> result(bool parsed) {
    if (!parsed || !builder_.done()) return std::unexpected(std::move(error_));
    return Document{Flavor::Json, builder_.root()};
  }

 private:
  // The offset where the token just read starts.
  std::size_t token_start() {
    std::size_t i = scan_from_;
    while (i < text_.size() && std::string_view(" \t\r\n,:").find(text_[i]) != std::string_view::npos) ++i;
    scan_from_ = consumed;
    return i;
  }

  std::shared_ptr<Node> make(Kind kind, bool plain) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->plain = plain;
    start_ = token_start();
    node->pos = lines_.at(start_);
    return node;
  }

  bool scalar(Kind kind, const char* text) {
    auto node = make(kind, true);
    node->text = text;
    node->b = kind == Kind::Bool && node->text == "true";
    return add(std::move(node));
  }

  // An integer node holding its literal text; the caller sets the value.
  std::shared_ptr<Node> number(Kind kind) {
    auto node = make(kind, true);
    std::size_t end = start_;
    while (end < text_.size() && std::string_view("+-.eE0123456789").find(text_[end]) != std::string_view::npos) ++end;
    node->text = std::string(text_.substr(start_, end - start_));
    return node;
  }

  bool add(std::shared_ptr<Node> node) { return keep(builder_.add(std::move(node))); }

  bool open(Kind kind) { return keep(builder_.open(make(kind, true))); }

  bool close() {
    scan_from_ = consumed;
    builder_.close();
    return true;
  }

  bool keep(std::optional<ReadError> failure) {
    if (!failure) return true;
    error_ = std::move(*failure);
    return false;
  }

  std::string_view text_;
  LineIndex lines_;
  TreeBuilder builder_;
  std::size_t scan_from_ = 0;
  std::size_t start_ = 0;
  ReadError error_;
};

}  // namespace

Decoded<Document> read_json(std::string_view text) { return read_json_text(text, true); }

Decoded<Document> read_json_value(std::string_view text) { return read_json_text(text, false); }

Decoded<Document> read_json_text(std::string_view text, bool whole) {
  // The parser takes a NUL byte for the end of the input and would ignore whatever follows it. A
  // NUL is never valid JSON text (inside strings it must be escaped), so refuse it up front. (After
  // the first value, where it ends the input, it does no harm when the rest is not read.)
  if (std::size_t nul = text.find('\0'); whole && nul != std::string_view::npos) {
    ReadError e;
    e.message = "invalid NUL byte";
    e.pos = LineIndex(text).at(nul);
    return std::unexpected(std::move(e));
  }
  Handler handler(text);
  CountingIterator first(text.data(), &handler.consumed);
  CountingIterator last(text.data() + text.size(), &handler.consumed);
  bool parsed = nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, whole);
  return handler.result(parsed);
}

}  // namespace corvane::doc
