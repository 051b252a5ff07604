/*
 * Makes temporary names and recognises them again by shape alone, so a match does not prove that
 * temp_name made the name.
 */
#include "reconciler/controller/temp_name.h"

#include <cstdio>
#include <random>

namespace corvane {

std::string temp_name(std::string_view prefix, std::string_view suffix) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char hex[17];
  // Padding with zeros keeps small values at sixteen digits, the fixed length that is_temp_name
  // requires; the buffer's seventeenth byte is the terminator.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(rng()));
  std::string name(prefix);
  name += hex;
  name += suffix;
  return name;
}

bool is_temp_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + 16 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view hex = name.substr(prefix.size(), 16);
  return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace corvane
