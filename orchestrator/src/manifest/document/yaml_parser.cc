/*
 * Owns a libfyaml parser and its diagnostics, and turns what they report into a ReadError. The
 * constructor makes the diagnostics first because the parser's configuration points at them; if
 * any step of the setup fails, parser_ stays null, next() gives null and failed() is true.
 * scalar_text() stands apart from the class and decodes one kind of single-quoted scalar from the
 * source text, leaving the others to libfyaml.
 */
#include "manifest/document/yaml_parser.h"

#include <string>

namespace corvane::doc {
namespace {

ReadError error_at(std::string message, std::size_t line, std::size_t column) {
  ReadError e;
  e.message = std::move(message);
  e.pos = {line, column};
  return e;
}

}  // namespace

YamlParser::YamlParser(std::string_view text) {
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  diag_ = fy_diag_create(&diag_cfg);
  if (diag_ == nullptr) return;
  fy_diag_set_collect_errors(diag_, true);
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_DISABLE_BUFFERING);
  cfg.diag = diag_;
  parser_ = fy_parser_create(&cfg);
  // The parser refuses a null input pointer, which an empty view may carry.
  const char* data = text.data() != nullptr ? text.data() : "";
  if (parser_ != nullptr && fy_parser_set_string(parser_, data, text.size()) != 0) {
    // A parser without input is dropped, so that ready() reports this failure too.
    fy_parser_destroy(parser_);
    parser_ = nullptr;
  }
}

YamlParser::~YamlParser() {
  if (parser_ != nullptr) fy_parser_destroy(parser_);
  // Not fy_diag_unref: only destroy frees the collected errors (and the tokens they hold).
  if (diag_ != nullptr) fy_diag_destroy(diag_);
}

YamlEvent YamlParser::next() {
  if (parser_ == nullptr) return YamlEvent(nullptr, YamlEventFree{nullptr});
  // The event's deleter keeps the parser pointer, so an event must be released before its
  // YamlParser is destroyed.
  return YamlEvent(fy_parser_parse(parser_), YamlEventFree{parser_});
}

bool YamlParser::failed() const { return parser_ == nullptr || fy_parser_get_stream_error(parser_); }

ReadError YamlParser::error() const {
  void* iter = nullptr;
  fy_diag_error* first = nullptr;
  while (diag_ != nullptr && (first = fy_diag_errors_iterate(diag_, &iter)) != nullptr) {
    // Less severe diagnostics are passed over. When no error is found, the loop ends with `first`
    // null.
    if (first->type >= FYET_ERROR) break;
  }
  if (first == nullptr || first->msg == nullptr) return error_at("invalid YAML", 1, 1);
  std::string message = first->msg;
  if (message.ends_with("without closing quote") && first->fyt != nullptr) {
    if (const fy_mark* end = fy_token_end_mark(first->fyt)) {
      return error_at(std::move(message), static_cast<std::size_t>(end->line) + 1,
                      static_cast<std::size_t>(end->column) + 1);
    }
  }
  // Collected diagnostics are 1-based already.
  return error_at(std::move(message), static_cast<std::size_t>(first->line), static_cast<std::size_t>(first->column));
}

std::expected<std::string, std::string> scalar_text(fy_token* value, std::string_view text) {
  if (value == nullptr) return std::string();
  const fy_mark* start = fy_token_start_mark(value);
  const fy_mark* end = fy_token_end_mark(value);
  if (fy_token_scalar_style(value) == FYSS_SINGLE_QUOTED && start != nullptr && end != nullptr &&
      start->input_pos <= end->input_pos && end->input_pos <= text.size()) {
    // The content between the quotes, as written.
    const std::string_view raw = text.substr(start->input_pos, end->input_pos - start->input_pos);
    // Quotes inside the scalar come in pairs, so four in a row are two escaped quotes.
    if (raw.find("''''") != std::string_view::npos) {
      // Line breaks in a quoted scalar are folded, which the loop below does not do, so such a
      // scalar is refused rather than misread.
      if (raw.find_first_of("\r\n") != std::string_view::npos) {
        return std::unexpected(
            "a single-quoted scalar over several lines with two escaped quotes in a row is not supported");
      }
      std::string out;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        out += raw[i];
        // Skips the second quote of the pair: `x''''y` becomes `x''y`.
        if (raw[i] == '\'') ++i;  // '' stands for '
      }
      return out;
    }
  }
  std::size_t length = 0;
  const char* chars = fy_token_get_text(value, &length);
  return chars == nullptr ? std::string() : std::string(chars, length);
}

}  // namespace corvane::doc
