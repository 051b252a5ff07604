// Builders for the JSON Schema objects of an OpenAPI 3.1 document, written with a fixed keyword
// order so that the written document is byte-stable:
//   object or plain value: type, format, description, enum, required, properties,
//                          additionalProperties, propertyNames, minimum, maximum
//   list:                  type, items, description
//   union (oneOf, allOf):  the member list, then description
//   reference:             $ref, then description
// "properties" are written in ascending byte order of their names; "required" keeps the order the
// caller gives. An empty description is left out. Nothing here can fail; any thread may call.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

using Json = nlohmann::ordered_json;

// (component name, schema) pairs, in the order they were reported; a name may repeat with an
// equal schema.
using SchemaList = std::vector<std::pair<std::string, Json>>;

// A type that supplies a component schema: its name, its schema, and the pairs of the schemas its
// schema refers to (transitively).
struct SchemaSource {
  std::string_view name;
  Json (*schema)();
  void (*report)(SchemaList&);
};

namespace json_schema {

// How a "minimum" of 0 is written: as the integer 0, as the number 0.0, or not at all.
enum class Minimum { None, Zero, ZeroPointZero };

using Properties = std::vector<std::pair<std::string, Json>>;

Json string(std::string_view description = {});
Json string(std::string_view format, std::string_view description);  // e.g. "date-time"
Json boolean(std::string_view description = {});
Json number(std::string_view format, std::string_view description);
// "type" "integer"; `format` empty for none.
Json integer(std::string_view format, std::string_view description, Minimum minimum);
// "type" "integer", "format" "int32", "minimum" 0: an unsigned 32-bit count.
Json uint32(std::string_view description = {});
// "type" "integer", "format" "int32", with the bounds the readers enforce.
Json bounded_int32(std::int64_t minimum, std::int64_t maximum, std::string_view description = {});
// A port a service listens on: 1 to 65535 (0 is refused).
Json port(std::string_view description = {});
Json array(Json items, std::string_view description = {});
// "type" "string" with the values in order.
Json string_enum(const std::vector<std::string>& values, std::string_view description = {});
// A one-value enum without description: the tag of a tagged union.
Json tag(std::string_view value);
// An object keyed by text whose values are `value`.
Json string_map(Json value, std::string_view description = {});
// "type" "object"; no "required" entry when `required` is empty.
Json object(std::string_view description, const Properties& properties, const std::vector<std::string>& required = {});
Json ref(std::string_view component, std::string_view description = {});
// oneOf [{"type": "null"}, reference].
Json optional_ref(std::string_view component, std::string_view description);
Json one_of(std::vector<Json> members, std::string_view description = {});
Json all_of(std::vector<Json> members, std::string_view description = {});
// The schema with "type" T turned into [T, "null"], in place.
Json nullable(Json schema);

}  // namespace json_schema

// The report of a schema that refers to no other.
void reports_nothing(SchemaList& list);

// Appends (source.name, source.schema()) to `list`.
void add_schema(SchemaList& list, const SchemaSource& source);

}  // namespace corvane
