#include "manifest/document/yaml_flow_depth.h"

namespace corvane::doc {
namespace {

bool is_break(char c) { return c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_flow_indicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

class Scan {
 public:
  Scan(std::string_view text, std::size_t max_depth) : t_(text), max_(max_depth) {}

  std::optional<std::size_t> run() {
    while (i_ < t_.size()) {
      if (line_start_) start_line();
      if (i_ >= t_.size()) break;
      const char c = t_[i_];
      if (is_break(c)) {
        ++i_;
        line_start_ = true;
        continue;
      }
      if (is_blank(c)) {
        ++i_;
        blank_before_ = true;
        continue;
      }
      if (c == '#' && blank_before_) {
        skip_to_break();
        continue;
      }
      if (std::optional<std::size_t> cut = token(c)) return cut;
    }
    return std::nullopt;
  }

 private:
  // At the beginning of a line: its indentation, and the document markers.
  void start_line() {
    line_start_ = false;
    blank_before_ = true;
    indent_ = 0;
    while (i_ + indent_ < t_.size() && t_[i_ + indent_] == ' ') ++indent_;
    i_ += indent_;
    if (depth_ == 0) node_start_ = true;
    const std::string_view rest = t_.substr(i_);
    if (indent_ == 0 && (rest.starts_with("---") || rest.starts_with("...")) &&
        (rest.size() == 3 || is_blank(rest[3]) || is_break(rest[3]))) {
      i_ += 3;
    } else if (indent_ == 0 && depth_ == 0 && rest.starts_with("%")) {
      skip_to_break();
    }
  }

  bool indicator_follows(std::size_t at) const {
    if (at + 1 >= t_.size()) return true;
    const char next = t_[at + 1];
    return is_blank(next) || is_break(next) || (depth_ > 0 && is_flow_indicator(next));
  }

  // One character that is neither a blank nor a line break; gives the cut when it goes too deep.
  std::optional<std::size_t> token(char c) {
    const bool at_node = node_start_;
    const bool after_quote = after_quote_;
    blank_before_ = false;
    after_quote_ = false;
    if (c == '[' || c == '{') {
      ++i_;
      if (depth_ == 0 && !at_node) return std::nullopt;  // inside a plain scalar
      if (++depth_ > max_) return i_;
      node_start_ = true;
      return std::nullopt;
    }
    if ((c == ']' || c == '}') && depth_ > 0) {
      ++i_;
      --depth_;
      node_start_ = false;
      return std::nullopt;
    }
    if (c == ',' && depth_ > 0) {
      ++i_;
      node_start_ = true;
      return std::nullopt;
    }
    if ((c == '"' || c == '\'') && at_node) {
      skip_quoted(c);
      node_start_ = false;
      after_quote_ = true;
      return std::nullopt;
    }
    if ((c == '-' || c == '?' || c == ':') && (indicator_follows(i_) || (c == ':' && after_quote))) {
      ++i_;
      node_start_ = true;
      return std::nullopt;
    }
    if ((c == '|' || c == '>') && at_node && depth_ == 0) {
      skip_block_scalar();
      return std::nullopt;
    }
    if ((c == '&' || c == '!') && at_node) {
      while (i_ < t_.size() && !is_blank(t_[i_]) && !is_break(t_[i_]) && !(depth_ > 0 && is_flow_indicator(t_[i_])))
        ++i_;
      return std::nullopt;  // the node follows
    }
    // Plain scalar content (an alias too): in flow context it ends at a flow indicator.
    ++i_;
    node_start_ = false;
    return std::nullopt;
  }

  void skip_to_break() {
    while (i_ < t_.size() && !is_break(t_[i_])) ++i_;
  }

  // From the opening quote to just after the closing one (or the end of the text).
  void skip_quoted(char quote) {
    ++i_;
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (quote == '"' && c == '\\') {
        if (i_ < t_.size()) ++i_;
      } else if (c == quote) {
        if (quote == '\'' && i_ < t_.size() && t_[i_] == '\'') {
          ++i_;  // '' stands for '
        } else {
          return;
        }
      }
    }
  }

  // The header's line, then every line that is blank or indented deeper than the header's line.
  void skip_block_scalar() {
    skip_to_break();
    while (i_ < t_.size()) {
      std::size_t j = i_;
      if (t_[j] == '\r' && j + 1 < t_.size() && t_[j + 1] == '\n') ++j;
      ++j;  // past the break
      std::size_t spaces = 0;
      while (j + spaces < t_.size() && t_[j + spaces] == ' ') ++spaces;
      const std::size_t end = j + spaces;
      const bool blank_line = end >= t_.size() || is_break(t_[end]);
      if (!blank_line && spaces <= indent_) break;
      i_ = end;
      skip_to_break();
    }
    line_start_ = i_ < t_.size();
    if (line_start_) i_ += (t_[i_] == '\r' && i_ + 1 < t_.size() && t_[i_ + 1] == '\n') ? 2 : 1;
  }

  std::string_view t_;
  std::size_t max_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  std::size_t indent_ = 0;
  bool line_start_ = true;
  bool node_start_ = true;
  bool blank_before_ = true;
  bool after_quote_ = false;
};

}  // namespace

std::optional<std::size_t> flow_depth_cut(std::string_view text, std::size_t max_depth) {
  return Scan(text, max_depth).run();
}

}  // namespace corvane::doc
