// A strict pull reader of JSON text (RFC 8259) that knows where it stands, for record readers that
// report "<reason> at line N column M" at the point where reading stopped. Lines count from 1; the
// column is the number of bytes read on the current line, so an empty text fails at line 1 column 0.
// Nesting deeper than kMaxJsonDepth is refused.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::size_t kMaxJsonDepth = 128;

class JsonScanner {
 public:
  // Every failure is the finished message: the reason and the position.
  template <class T>
  using Expect = std::expected<T, std::string>;

  enum class Next { Object, Array, String, Number, True, False, Null, End, Invalid };

  explicit JsonScanner(std::string_view text) : text_(text) {}

  // Skips whitespace and tells what the next value is (End at the end of the text).
  Next peek();

  Expect<void> begin_object();
  // The key of the next member of the innermost object (its ':' consumed), or nullopt when the
  // object ends (its '}' consumed).
  Expect<std::optional<std::string>> next_key();
  Expect<void> begin_array();
  // True when another element of the innermost array follows; false when it ends (']' consumed).
  Expect<bool> next_element();

  Expect<std::string> read_string();
  // The number's text as written, checked against the JSON grammar.
  Expect<std::string> read_number();
  Expect<void> read_null();
  Expect<void> skip_value();
  // Describes the next value for a wrong-type message ("string \"x\"", "integer `5`",
  // "floating point `1.5`", "boolean `true`", "null", "map", "sequence") and consumes it (only the
  // opening bracket of a collection).
  Expect<std::string> describe_next();
  // Only whitespace may follow the value.
  Expect<void> finish();

  // The reason at the current position: "<reason> at line N column M".
  std::string error(std::string_view reason) const;
  std::unexpected<std::string> fail(std::string_view reason) const { return std::unexpected(error(reason)); }

 private:
  bool at_end() const { return offset_ >= text_.size(); }
  unsigned char current() const { return static_cast<unsigned char>(text_[offset_]); }
  void bump();
  void skip_whitespace();
  Expect<void> open(char bracket);
  Expect<void> expect_literal(std::string_view word);
  Expect<void> value_start_error();
  Expect<unsigned> read_hex4();
  Expect<void> read_escape(std::string& out);

  std::string_view text_;
  std::size_t offset_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::vector<bool> first_;  // per open container: no member read yet
};

}  // namespace corvane
