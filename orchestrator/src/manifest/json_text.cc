#include "manifest/json_text.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace corvane {

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void add_new_member(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value) {
  auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
  static_cast<nlohmann::ordered_json::object_t::Container&>(members).emplace_back(std::move(key), std::move(value));
}

nlohmann::ordered_json f32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The shortest decimal of the float, widened to the double of that decimal, so the writer's
  // own shortest double form shows the same digits (0.1f as 0.1, not 0.10000000149011612). Both
  // conversions ignore the locale, whose decimal comma would otherwise cut "0.5" to 0.
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, value);
  double widened = 0;
  std::from_chars(buf, written.ptr, widened);
  return widened;
}

}  // namespace corvane
