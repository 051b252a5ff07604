/*
 * Assembles JSON Schema objects by inserting keywords one after another into an insertion-ordered
 * JSON value. The order of statements in each builder is therefore the order in the written
 * document, and moving a line changes the output bytes. Most builders start from a few private
 * helpers that write the type or member list and then the description. Further keywords are added
 * after that. The functions at the end collect named schemas into a list.
 */
#include "util/json_schema.h"

#include <algorithm>

namespace corvane::json_schema {

namespace {

void describe(Json& schema, std::string_view description) {
  if (!description.empty()) schema["description"] = description;
}

Json typed(std::string_view type, std::string_view format, std::string_view description) {
  Json out = {{"type", type}};
  if (!format.empty()) out["format"] = format;
  describe(out, description);
  return out;
}

// The inner pair of braces makes a key and value, which nlohmann::json reads as an object with one
// entry. The vector becomes the JSON array under that keyword.
Json members(std::string_view keyword, std::vector<Json> list, std::string_view description) {
  Json out = {{std::string(keyword), Json(std::move(list))}};
  describe(out, description);
  return out;
}

}  // namespace

Json string(std::string_view description) { return typed("string", {}, description); }
Json string(std::string_view format, std::string_view description) { return typed("string", format, description); }
Json boolean(std::string_view description) { return typed("boolean", {}, description); }
Json number(std::string_view format, std::string_view description) { return typed("number", format, description); }

Json integer(std::string_view format, std::string_view description, Minimum minimum) {
  Json out = typed("integer", format, description);
  // Both forms mean zero but are written differently, "0" here and "0.0" below, so the choice
  // shows in the document.
  if (minimum == Minimum::Zero) out["minimum"] = 0;
  if (minimum == Minimum::ZeroPointZero) out["minimum"] = 0.0;
  return out;
}

Json uint32(std::string_view description) { return integer("int32", description, Minimum::Zero); }

Json bounded_int32(std::int64_t minimum, std::int64_t maximum, std::string_view description) {
  Json out = typed("integer", "int32", description);
  out["minimum"] = minimum;
  out["maximum"] = maximum;
  return out;
}

Json port(std::string_view description) { return bounded_int32(1, 65535, description); }

Json array(Json items, std::string_view description) {
  Json out = {{"type", "array"}, {"items", std::move(items)}};
  describe(out, description);
  return out;
}

Json string_enum(const std::vector<std::string>& values, std::string_view description) {
  Json out = string(description);
  out["enum"] = values;
  return out;
}

Json tag(std::string_view value) { return string_enum({std::string(value)}); }

Json string_map(Json value, std::string_view description) {
  Json out = typed("object", {}, description);
  out["additionalProperties"] = std::move(value);
  out["propertyNames"] = string();
  return out;
}

Json object(std::string_view description, const Properties& properties, const std::vector<std::string>& required) {
  Json out = typed("object", {}, description);
  if (!required.empty()) out["required"] = required;
  // The sort and the moves below work on a copy, as the caller's list is const.
  Properties sorted = properties;
  // std::string compares by byte, so "Zone" comes before "api". The sort is stable, so for a
  // repeated name the entry given last is the one that remains after the assignments below.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json props = Json::object();
  for (auto& [name, schema] : sorted) props[name] = std::move(schema);
  out["properties"] = std::move(props);
  return out;
}

Json ref(std::string_view component, std::string_view description) {
  Json out = {{"$ref", "#/components/schemas/" + std::string(component)}};
  describe(out, description);
  return out;
}

Json optional_ref(std::string_view component, std::string_view description) {
  // The description goes on the reference, not on the union around it.
  return one_of({Json{{"type", "null"}}, ref(component, description)});
}

Json one_of(std::vector<Json> list, std::string_view description) {
  return members("oneOf", std::move(list), description);
}
Json all_of(std::vector<Json> list, std::string_view description) {
  return members("allOf", std::move(list), description);
}

Json nullable(Json schema) {
  // Needs a schema that has a "type", which a reference or a union lacks. The old value is copied
  // into the new array before the assignment, so "string" becomes ["string", "null"], and the key
  // keeps its place in the order.
  schema["type"] = Json::array({schema["type"], "null"});
  return schema;
}

}  // namespace corvane::json_schema

namespace corvane {

void reports_nothing(SchemaList&) {}

// Builds the schema at once and appends it without looking for an equal name. It does not call
// source.report, so the schemas this one refers to are not added here.
void add_schema(SchemaList& list, const SchemaSource& source) { list.emplace_back(source.name, source.schema()); }

}  // namespace corvane
