/*
 * Reads and writes the part of a service that depends on its type. read_service_config first takes
 * the `type` entry out of the owner's leftover entries, wherever it stands, then hands the
 * remaining ones to read_binary or read_static. These readers take no flavour, so an unquoted YAML
 * number is not accepted as text here. The shape held in the variant decides the type word, the
 * port and the fields written.
 */
#include "manifest/service_config.h"

#include <nlohmann/json.hpp>

#include "manifest/document/decode.h"

namespace corvane {

using doc::Decoded;
using doc::Node;
using doc::ReadError;

std::string_view to_string(ServiceType type) { return type == ServiceType::Binary ? "binary" : "static"; }

std::string default_root_path() { return "/"; }
std::string default_index_file() { return "index.html"; }

ServiceType ServiceConfig::service_type() const { return binary() ? ServiceType::Binary : ServiceType::Static; }

std::optional<std::uint16_t> ServiceConfig::port() const {
  if (const Static* config = static_config()) return config->port;
  // With two shapes, not static means binary, so the pointer is set; a third shape would break
  // this.
  return binary()->port;
}

namespace {

Decoded<ServiceConfig::Binary> read_binary(const Retained& fields) {
  ServiceConfig::Binary out;
  doc::FieldSet seen;
  auto read = [&](std::string_view key, const Node& v) -> std::optional<ReadError> {
    if (key == "port") return assign(out.port, read_nullable<std::uint16_t>(v, doc::read_u16));
    if (key == "binary") {
      return assign(out.binary, read_nullable<std::string>(v, [](const Node& n) { return doc::read_typed_string(n); }));
    }
    if (key == "env") return assign(out.env, doc::read_typed_string_map(v));
    return assign(out.args, doc::read_typed_string_list(v));
  };
  // No collector is passed, so keys of the other shape, such as `root_path`, are dropped without
  // their values being read.
  if (auto err = walk_fields(fields, {"port", "binary", "env", "args"}, seen, read, nullptr)) {
    return std::unexpected(std::move(*err));
  }
  return out;
}

Decoded<ServiceConfig::Static> read_static(const Retained& fields, doc::Position at) {
  ServiceConfig::Static out;
  doc::FieldSet seen;
  auto read = [&](std::string_view key, const Node& v) -> std::optional<ReadError> {
    if (key == "port") return assign(out.port, doc::read_u16(v));
    if (key == "root_path") return assign(out.root_path, doc::read_typed_string(v));
    if (key == "index_file") return assign(out.index_file, doc::read_typed_string(v));
    if (key == "spa_mode") return assign(out.spa_mode, doc::read_typed_bool(v));
    return assign(out.runtime_config, doc::read_typed_string_map(v));
  };
  if (auto err =
          walk_fields(fields, {"port", "root_path", "index_file", "spa_mode", "runtime_config"}, seen, read, nullptr)) {
    return std::unexpected(std::move(*err));
  }
  // `seen` is needed because an absent port and a written 0 both leave 0 in `out`; the written 0
  // is accepted here.
  if (!seen.seen("port")) return std::unexpected(doc::missing_field("port", at));
  return out;
}

}  // namespace

Decoded<ServiceConfig> read_service_config(const Retained& entries, doc::Position at) {
  Retained fields;
  auto tag = find_tag(entries, "type", at, fields);
  if (!tag) return std::unexpected(std::move(tag.error()));
  auto shape = read_variant_tag(*(*tag)->value, {"binary", "static"});
  if (!shape) return std::unexpected(std::move(shape.error().within("type")));
  // The number is the place in the list above, and a document may give it instead of the word:
  // `type: 1` is static. Reordering the list would change what such documents mean.
  if (*shape == 0) {
    auto binary = read_binary(fields);
    if (!binary) return std::unexpected(std::move(binary.error()));
    return ServiceConfig{std::move(*binary)};
  }
  auto static_config = read_static(fields, at);
  if (!static_config) return std::unexpected(std::move(static_config.error()));
  return ServiceConfig{std::move(*static_config)};
}

void write_service_config_fields(const ServiceConfig& config, nlohmann::ordered_json& into) {
  into["type"] = to_string(config.service_type());
  if (const auto* b = config.binary()) {
    // Empty optionals are left out, so reading the result gives them back empty; `env` and `args`
    // are written even when empty.
    if (b->port) into["port"] = *b->port;
    if (b->binary) into["binary"] = *b->binary;
    into["env"] = nlohmann::ordered_json(b->env);
    into["args"] = b->args;
    return;
  }
  const auto& s = *config.static_config();
  into["port"] = s.port;
  into["root_path"] = s.root_path;
  into["index_file"] = s.index_file;
  into["spa_mode"] = s.spa_mode;
  into["runtime_config"] = nlohmann::ordered_json(s.runtime_config);
}

}  // namespace corvane
