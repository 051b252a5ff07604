// Compact JSON text of the manifest records, and the number forms they need.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace corvane {

// No blanks or line breaks, keys in insertion order; invalid UTF-8 is replaced, never thrown.
std::string compact_json(const nlohmann::ordered_json& value);

// Adds a member whose key the caller knows is not in `object` yet (a key of a std::map, say), in
// constant time. The [] of an ordered object first looks for the key among all members, which
// makes filling a large object take the square of its size.
void add_new_member(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value);

// A 32-bit float as the shortest number that reads back to the same float (2 gives 2.0, 0.1 gives
// 0.1); a value that is not finite gives null.
nlohmann::ordered_json f32_json(float value);

}  // namespace corvane
