/*
 * Turns an empty result of parse_duration into an error holding duration_parse_error's text.
 */
#include "manifest/duration_field.h"

namespace corvane {

std::expected<Duration, std::string> parse_duration_field(std::string_view text) {
  if (auto d = parse_duration(text)) return *d;
  return std::unexpected(duration_parse_error(text));
}

}  // namespace corvane
