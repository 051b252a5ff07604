/*
 * Builds scope values of one text entry and reads a text back by key, giving null for a non-map,
 * an absent key or a non-text value.
 */
#include "access/acl_value.h"

namespace corvane::desktop {

AclValue AclValue::text_entry(std::string key, std::string text) {
  Map map;
  map.emplace_back(std::move(key), AclValue{std::move(text)});
  return AclValue{std::move(map)};
}

const std::string* AclValue::text_at(std::string_view key) const {
  const Map* map = std::get_if<Map>(&value);
  if (!map) return nullptr;
  for (const auto& [k, v] : *map) {
    // The first equal key ends the search, as a map holds each key once.
    if (k == key) return std::get_if<std::string>(&v.value);
  }
  return nullptr;
}

}  // namespace corvane::desktop
