/*
 * Turns a parsed document node into a Service and writes a Service back as ordered JSON.
 * read_service walks the entries once: keys of the service itself go to read_own_field, and the
 * others are put aside in `rest`, from which read_service_config later takes `type` and the fields
 * of the chosen shape. Errors are returned as values, and the first one ends the read. Writing
 * mirrors this, with the configuration's fields at the service's own level.
 */
#include "manifest/service.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "manifest/document/decode.h"
#include "manifest/json_text.h"
#include "manifest/record_reader.h"
#include "manifest/unread_keys.h"

namespace corvane {

using doc::Decoded;
using doc::Flavor;
using doc::Node;
using doc::ReadError;

namespace {

// A key missing here lands in `rest` and is not read as a service field, so a new field needs an
// entry here and a branch in read_own_field.
constexpr std::string_view kOwnKeys[] = {"name",         "label",   "description",      "source",     "resources",
                                         "health_check", "restart", "shutdown_timeout", "depends_on", "variants"};

// variants: none for the flavour's null forms, else a mapping of platform keys (own texts) to
// variants; a key given twice keeps the later entry.
Decoded<std::optional<std::map<std::string, ServiceVariant>>> read_variants(const Node& n, Flavor f) {
  using Variants = std::map<std::string, ServiceVariant>;
  // No map and an empty map stay distinct: `{}` gives an empty map, which the writer puts out
  // again.
  if (doc::is_none(n, f)) return std::optional<Variants>();
  if (n.kind != doc::Kind::Map) return std::unexpected(doc::invalid_type(n, "a map"));
  Variants out;
  for (const doc::Entry& e : n.entries) {
    auto key = doc::read_own_text(*e.key, f);
    if (!key) return std::unexpected(std::move(key.error()));
    KeyScope scope(*key);
    auto variant = read_service_variant(*e.value, f);
    if (!variant) return std::unexpected(std::move(variant.error().within(*key)));
    out.insert_or_assign(std::move(*key), std::move(*variant));
  }
  return std::optional<Variants>(std::move(out));
}

std::optional<ReadError> read_own_field(Service& out, std::string_view key, const Node& v, Flavor f) {
  if (key == "name") return assign(out.name, doc::read_own_text(v, f));
  if (key == "label") return assign(out.label, doc::read_own_text(v, f));
  if (key == "description") return assign(out.description, read_optional_own_text(v, f));
  if (key == "source") return assign(out.source, doc::read_own_text(v, f));
  if (key == "resources") return assign(out.resources, read_resource_config(v, f));
  if (key == "health_check") return assign(out.health_check, read_health_check(v, f));
  if (key == "restart") return assign(out.restart, read_restart_config(v, f));
  if (key == "shutdown_timeout") return assign(out.shutdown_timeout, doc::read_own_text(v, f));
  if (key == "depends_on") return assign(out.depends_on, read_own_text_list(v, f));
  // The fall-through stands for `variants`; a key listed in kOwnKeys without a branch above would
  // be read as variants.
  return assign(out.variants, read_variants(v, f));
}

}  // namespace

std::string default_shutdown_timeout() { return "5s"; }

Duration Service::shutdown_timeout_duration() const {
  // The fallback repeats default_shutdown_timeout() as a number; the two must change together.
  return parse_duration(shutdown_timeout).value_or(std::chrono::seconds(5));
}

Decoded<Service> read_service(const Node& n, Flavor f) {
  auto entries = record_entries(n, f, "struct Service");
  if (!entries) return std::unexpected(std::move(entries.error()));
  Service out;
  doc::FieldSet seen;
  Retained rest;
  auto read = [&](std::string_view key, const Node& v) { return read_own_field(out, key, v, f); };
  if (auto err = walk_fields(*entries, {std::begin(kOwnKeys), std::end(kOwnKeys)}, seen, read, &rest)) {
    return std::unexpected(std::move(*err));
  }
  // Presence counts, not content: an empty label passes. The check follows the walk, so a bad
  // field value is reported before a missing key.
  for (std::string_view required : {"label", "source"}) {
    if (!seen.seen(required)) return std::unexpected(doc::missing_field(required, n.pos));
  }
  auto config = read_service_config(rest, n.pos);
  if (!config) return std::unexpected(std::move(config.error()));
  out.config = std::move(*config);
  return out;
}

void write_service_fields(const Service& service, nlohmann::ordered_json& into) {
  into["name"] = service.name;
  into["label"] = service.label;
  if (service.description) into["description"] = *service.description;
  into["source"] = service.source;
  into["resources"] = to_json(service.resources);
  into["health_check"] = to_json(service.health_check);
  into["restart"] = to_json(service.restart);
  into["shutdown_timeout"] = service.shutdown_timeout;
  if (!service.depends_on.empty()) into["depends_on"] = service.depends_on;
  if (service.variants) {
    nlohmann::ordered_json variants = nlohmann::ordered_json::object();
    // The map is sorted, so variants come out by key, not in document order.
    for (const auto& [key, variant] : *service.variants) add_new_member(variants, key, to_json(variant));
    into["variants"] = std::move(variants);
  }
  // These fields must not share a key with the entries above, as assigning through `into[key]`
  // would overwrite them.
  write_service_config_fields(service.config, into);
}

nlohmann::ordered_json to_json(const Service& service) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  write_service_fields(service, out);
  return out;
}

}  // namespace corvane
