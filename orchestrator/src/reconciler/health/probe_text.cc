/*
 * Turns values into text through fmt; an empty code list gives "Some([])", and whole_ms drops the
 * fraction toward zero, so 1999 microseconds give 1.
 */
#include "reconciler/health/probe_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvane::health {

std::string debug_list(const std::vector<std::string>& items) { return fmt::format("{}", items); }

std::string debug_status_list(const std::vector<std::uint16_t>& codes) {
  return fmt::format("Some([{}])", fmt::join(codes, ", "));
}

long long whole_ms(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace corvane::health
