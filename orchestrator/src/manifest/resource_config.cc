/*
 * Reads a service's resource figures from a mapping or a JSON array and writes them back as JSON.
 * Both forms go through read_field, so a figure follows the same rules in either; the array only
 * takes its keys from kKeys by position. The first error ends the read and drops what was filled
 * in.
 */
#include "manifest/resource_config.h"

#include <nlohmann/json.hpp>

#include "manifest/document/decode.h"
#include "manifest/json_text.h"
#include "manifest/record_reader.h"

namespace corvane {

using doc::Decoded;
using doc::Kind;
using doc::Node;
using doc::ReadError;

namespace {

// The order is also the meaning of the positional form: element 0 is memory, 1 is cpu, 2 is disk.
constexpr std::string_view kKeys[] = {"memory", "cpu", "disk"};
constexpr std::size_t kFields = std::size(kKeys);
constexpr std::string_view kPositional = "struct ResourceConfig with 3 elements";

Decoded<std::optional<float>> read_cpu(const Node& v, doc::Flavor f) {
  if (doc::is_none(v, f)) return std::optional<float>();
  auto cpu = doc::read_f32(v);
  if (!cpu) return std::unexpected(std::move(cpu.error()));
  return std::optional<float>(*cpu);
}

std::optional<ReadError> read_field(ResourceConfig& out, std::string_view key, const Node& v, doc::Flavor f) {
  if (key == "memory") return assign(out.memory, read_optional_own_text(v, f));
  if (key == "cpu") return assign(out.cpu, read_cpu(v, f));
  // Every other key lands in disk, so callers pass only names from kKeys, and a new key needs its
  // own branch above.
  return assign(out.disk, read_optional_own_text(v, f));
}

Decoded<ResourceConfig> read_positional_resources(const Node& n, doc::Flavor f) {
  // Absent figures still take a slot: [null,0.5,null] is valid and sets cpu alone, while
  // [null,0.5] fails with length 2.
  if (n.items.size() != kFields) {
    return std::unexpected(doc::invalid_length(n.items.size(), kPositional, n.pos));
  }
  ResourceConfig out;
  for (std::size_t i = 0; i < kFields; ++i) {
    if (auto err = read_field(out, kKeys[i], *n.items[i], f)) {
      return std::unexpected(std::move(err->within_index(i)));
    }
  }
  return out;
}

}  // namespace

Decoded<ResourceConfig> read_resource_config(const Node& n, doc::Flavor f) {
  if (f == doc::Flavor::Json && n.kind == Kind::Seq) return read_positional_resources(n, f);
  auto entries = record_entries(n, f, "struct ResourceConfig");
  if (!entries) return std::unexpected(std::move(entries.error()));
  ResourceConfig out;
  doc::FieldSet seen;
  auto read = [&](std::string_view key, const Node& v) { return read_field(out, key, v, f); };
  if (auto err = walk_fields(*entries, {std::begin(kKeys), std::end(kKeys)}, seen, read, nullptr)) {
    return std::unexpected(std::move(*err));
  }
  return out;
}

nlohmann::ordered_json to_json(const ResourceConfig& resources) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (resources.memory) out["memory"] = *resources.memory;
  // f32_json keeps the float's short form: 0.1f gives 0.1, not the longer digits of its value as a
  // double.
  if (resources.cpu) out["cpu"] = f32_json(*resources.cpu);
  if (resources.disk) out["disk"] = *resources.disk;
  return out;
}

}  // namespace corvane
