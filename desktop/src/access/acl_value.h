// AclValue: one value of a permission's scope (for example {"path": "$APPDATA/**"} or
// {"url": "https://*"}). Each kind matches the JSON kind of the same nature.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::desktop {

struct AclValue {
  using List = std::vector<AclValue>;
  using Map = std::vector<std::pair<std::string, AclValue>>;  // keys in byte order, each once

  std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map> value;

  // A map of one key with a text value: the only shape the shell's scopes use.
  static AclValue text_entry(std::string key, std::string text);

  // The text under `key` when this is a map that holds a text there; else nullptr.
  const std::string* text_at(std::string_view key) const;

  friend bool operator==(const AclValue&, const AclValue&) = default;
};

}  // namespace corvane::desktop
