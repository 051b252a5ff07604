/*
 * Decides whether a name can stand as a single path component.
 */
#include "util/path_name.h"

namespace corvane {

bool is_plain_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxPathComponentBytes) return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not count as below 0x20.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace corvane
