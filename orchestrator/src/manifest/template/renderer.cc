#include "manifest/template/renderer.h"

#include <algorithm>

#include "util/utf8.h"
#include "util/text.h"

namespace corvane {
namespace {

using Step = std::expected<std::size_t, std::string>;  // position after a tag, or the error
using Check = std::expected<void, std::string>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '$' || c == '.' || c == '/' || u >= 0x80;
}

bool is_name(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_name_char); }

// The first word of a tag's content.
std::string_view first_word(std::string_view s) {
  auto end = std::find_if(s.begin(), s.end(), is_blank);
  return s.substr(0, static_cast<std::size_t>(end - s.begin()));
}

// Appends `value` escaped; stops once `out` holds more than `max_bytes`.
void append_escaped(std::string& out, std::string_view value, std::size_t max_bytes) {
  for (char c : value) {
    if (out.size() > max_bytes) return;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      case '`': out += "&#x60;"; break;
      case '=': out += "&#x3D;"; break;
      default: out += c;
    }
  }
}

class Renderer {
 public:
  Renderer(std::string_view text, const TemplateContext& context, std::size_t max_bytes)
      : text_(text), context_(context), max_bytes_(max_bytes) {}

  // True when the result would have been longer than the cap.
  bool overflowed() const { return too_long_ || out_.size() > max_bytes_; }

  std::expected<std::string, std::string> run() {
    std::size_t i = 0;
    while (i < text_.size()) {
      if (overflowed()) break;
      const std::size_t open = text_.find("{{", i);
      if (open == std::string_view::npos) {
        out_.append(text_.substr(i));
        break;
      }
      const bool escaped = open > i && text_[open - 1] == '\\';
      const bool escaped_backslash = escaped && open - 1 > i && text_[open - 2] == '\\';
      if (escaped && !escaped_backslash) {
        out_.append(text_.substr(i, open - 1 - i)).append("{{");
        i = open + 2;
        continue;
      }
      out_.append(text_.substr(i, open - i - (escaped_backslash ? 1 : 0)));
      Step next = tag(open);
      if (!next) return std::unexpected(std::move(next.error()));
      i = *next;
    }
    if (overflowed()) return std::unexpected("rendered text is longer than " + std::to_string(max_bytes_) + " bytes");
    return std::move(out_);
  }

 private:
  // " at line L, column C" of a byte position; the column counts characters from 1.
  std::string at(std::size_t pos) const {
    const std::string_view before = text_.substr(0, pos);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    std::size_t column = 1;
    for (std::size_t k = line_start; k < pos; ++k) {
      if ((static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80) ++column;
    }
    return " at line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  std::unexpected<std::string> error(std::string what, std::size_t pos) const {
    return std::unexpected(std::move(what) + at(pos));
  }

  void insert(std::string_view name, bool raw) {
    const TemplateValue* value = context_.find(name);
    if (value == nullptr) return;
    const std::string text = template_value_text(*value);
    if (out_.size() + text.size() > max_bytes_) {
      too_long_ = true;
      return;
    }
    if (raw)
      out_.append(text);
    else
      append_escaped(out_, text, max_bytes_);
  }

  // The tag that starts with "{{" at `open`.
  Step tag(std::size_t open) {
    if (text_.compare(open, 3, "{{{") == 0) return raw_tag(open);
    if (text_.compare(open, 5, "{{!--") == 0) return comment(open, 5, "--}}");
    if (text_.compare(open, 3, "{{!") == 0) return comment(open, 3, "}}");
    const std::size_t close = text_.find("}}", open + 2);
    if (close == std::string_view::npos) return error("unclosed tag '{{'", open);
    const std::string_view content = trim(text_.substr(open + 2, close - open - 2));
    if (content.find("{{") != std::string_view::npos) return error("unclosed tag '{{'", open);
    if (Check done = expression(content, open); !done) return std::unexpected(std::move(done.error()));
    return close + 2;
  }

  Step raw_tag(std::size_t open) {
    const std::size_t close = text_.find("}}}", open + 3);
    if (close == std::string_view::npos) return error("unclosed tag '{{{' (it must end with '}}}')", open);
    const std::string_view name = trim(text_.substr(open + 3, close - open - 3));
    if (!is_name(name)) return error("invalid expression '" + clipped(name) + "' in '{{{'", open);
    insert(name, true);
    return close + 3;
  }

  Step comment(std::size_t open, std::size_t start, std::string_view end) {
    const std::size_t close = text_.find(end, open + start);
    if (close == std::string_view::npos) return error("unclosed comment", open);
    return close + end.size();
  }

  // The content of a "{{...}}" tag, blanks trimmed.
  Check expression(std::string_view content, std::size_t open) {
    if (content.empty()) return error("empty tag '{{}}'", open);
    const char sigil = content.front();
    const bool has_sigil = std::string_view("&#^/>").find(sigil) != std::string_view::npos;
    if (!has_sigil && is_name(content) && content != "else") {
      insert(content, false);
      return {};
    }
    const std::string_view rest = trim(content.substr(1));
    switch (sigil) {
      case '&':
        if (!is_name(rest)) return error("invalid expression '" + clipped(content) + "'", open);
        insert(rest, true);
        return {};
      case '#':
      case '^': return block(rest, sigil, open);
      case '/': return error("closing tag '{{/" + clipped(rest) + "}}' has no open block", open);
      case '>': return error("partial '" + clipped(first_word(rest)) + "' is not registered", open);
      default: break;
    }
    const std::string_view word = first_word(content);
    if (word == "else" || (sigil == '^' && rest.empty())) return error("'{{else}}' outside a block", open);
    if (is_name(word)) return error("helper '" + clipped(word) + "' is not registered", open);
    return error("invalid expression '" + clipped(content) + "'", open);
  }

  // A block tag {{#name ...}} or {{^name}}; every block is an error, as no helper exists.
  Check block(std::string_view rest, char sigil, std::size_t open) {
    if (sigil == '^' && rest.empty()) return error("'{{else}}' outside a block", open);
    std::string_view body = rest;
    if (!body.empty() && (body.front() == '>' || body.front() == '*')) body = trim(body.substr(1));
    const std::string_view name = first_word(body);
    if (!is_name(name)) {
      std::string expression(1, sigil);
      return error("invalid expression '" + clipped(expression.append(rest)) + "'", open);
    }
    if (!has_closing_tag(name, open + 2)) return error("block '" + clipped(name) + "' is not closed", open);
    return error("helper '" + clipped(name) + "' is not registered", open);
  }

  bool has_closing_tag(std::string_view name, std::size_t from) const {
    for (std::size_t p = text_.find("{{", from); p != std::string_view::npos; p = text_.find("{{", p + 2)) {
      const std::size_t close = text_.find("}}", p + 2);
      if (close == std::string_view::npos) return false;
      const std::string_view content = trim(text_.substr(p + 2, close - p - 2));
      if (!content.empty() && content.front() == '/' && trim(content.substr(1)) == name) return true;
    }
    return false;
  }

  std::string_view text_;
  const TemplateContext& context_;
  const std::size_t max_bytes_;
  bool too_long_ = false;
  std::string out_;
};

}  // namespace

std::expected<std::string, std::string> render_template_text(std::string_view text, const TemplateContext& context,
                                                             std::size_t max_bytes) {
  return Renderer(text, context, max_bytes).run();
}

Result<std::string> render_template_field(std::string_view text, const TemplateContext& context, std::string_view place,
                                          RenderBudget& budget) {
  const bool budget_binds = budget.left < kMaxRenderedField;
  Renderer renderer(text, context, budget_binds ? budget.left : kMaxRenderedField);
  auto rendered = renderer.run();
  if (!rendered) {
    std::string why = std::move(rendered.error());
    if (renderer.overflowed() && budget_binds) {
      why = "the rendered manifest is longer than " + std::to_string(kMaxRenderedManifest) + " bytes";
    }
    return fail(CorvaneError::template_error("Failed to render " + clipped(place) + ": " + why));
  }
  budget.left -= rendered->size();
  return std::move(*rendered);
}

}  // namespace corvane
