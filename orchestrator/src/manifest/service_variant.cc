/*
 * Reads a platform variant from a document node and writes it back as JSON. Reading has two
 * stages: the four own fields are strict and can fail the variant, then the keys left over are
 * offered to the configuration reader, whose failure only leaves the configuration absent. Writing
 * puts both groups back at one level, own fields first.
 */
#include "manifest/service_variant.h"

#include <nlohmann/json.hpp>

#include "manifest/document/decode.h"
#include "manifest/record_reader.h"
#include "manifest/unread_keys.h"

namespace corvane {

using doc::Decoded;
using doc::Node;
using doc::ReadError;

namespace {

// An optional nested record: the flavour's null forms make it absent.
template <class T>
std::optional<ReadError> assign_optional(std::optional<T>& out, const Node& v, doc::Flavor f,
                                         doc::Decoded<T> (*read)(const Node&, doc::Flavor)) {
  if (doc::is_none(v, f)) {
    out.reset();
    return std::nullopt;
  }
  return assign(out, read(v, f));
}

}  // namespace

Decoded<ServiceVariant> read_service_variant(const Node& n, doc::Flavor f) {
  auto entries = record_entries(n, f, "struct ServiceVariant");
  if (!entries) return std::unexpected(std::move(entries.error()));
  ServiceVariant out;
  doc::FieldSet seen;
  Retained rest;
  // The last return takes whatever key remains, so a name added to the list below needs its own
  // branch here, or it would be read as a restart record.
  auto read = [&](std::string_view key, const Node& v) -> std::optional<ReadError> {
    if (key == "source") return assign(out.source, read_optional_own_text(v, f));
    if (key == "resources") return assign_optional(out.resources, v, f, read_resource_config);
    if (key == "health_check") return assign_optional(out.health_check, v, f, read_health_check);
    return assign_optional(out.restart, v, f, read_restart_config);
  };
  if (auto err = walk_fields(*entries, {"source", "resources", "health_check", "restart"}, seen, read, &rest)) {
    return std::unexpected(std::move(*err));
  }
  // A configuration that does not read leaves the service's own in force (and none of its keys
  // is read).
  if (auto config = read_service_config(rest, n.pos)) {
    out.config = std::move(*config);
  } else {
    // With the configuration dropped, every leftover key had no effect, so each is noted as
    // unread.
    for (const doc::Entry* e : rest) note_unread_key(Node::key_text(*e));
  }
  return out;
}

nlohmann::ordered_json to_json(const ServiceVariant& variant) {
  // A default-constructed value would be null, and an empty variant has to come out as {}.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (variant.source) out["source"] = *variant.source;
  if (variant.resources) out["resources"] = to_json(*variant.resources);
  if (variant.health_check) out["health_check"] = to_json(*variant.health_check);
  if (variant.restart) out["restart"] = to_json(*variant.restart);
  if (variant.config) write_service_config_fields(*variant.config, out);
  return out;
}

}  // namespace corvane
