/*
 * Turns manifest text into a Manifest and writes one back as JSON. The parser for the chosen
 * flavour makes a node tree, which read_manifest walks field by field, going through read_services
 * for each service. Errors are returned as values, and the first one ends that reading.
 * Manifest::from_string adds name filling and validation on top, while read_manifest_json stops at
 * the plain record.
 */
#include "manifest/manifest.h"

#include <nlohmann/json.hpp>

#include "manifest/document/decode.h"
#include "manifest/document/reader.h"
#include "manifest/json_text.h"
#include "manifest/record_reader.h"
#include "manifest/unread_keys.h"
#include "util/log.h"

namespace corvane {

using doc::Decoded;
using doc::Flavor;
using doc::Node;
using doc::ReadError;

namespace {

constexpr std::string_view kTarget = "corvane::manifest::manifest";
constexpr std::string_view kKeys[] = {"version", "services", "source", "applied_at"};

using Services = std::map<std::string, Service>;

// A mapping of service keys (own texts) to services; a YAML empty value is an empty mapping.
Decoded<Services> read_services(const Node& n, Flavor f) {
  Services out;
  if (f == Flavor::Yaml && n.is_empty_value()) return out;
  if (n.kind != doc::Kind::Map) return std::unexpected(doc::invalid_type(n, "a map"));
  for (const doc::Entry& e : n.entries) {
    auto key = doc::read_own_text(*e.key, f);
    if (!key) return std::unexpected(std::move(key.error()));
    KeyScope scope(*key);
    auto service = read_service(*e.value, f);
    // Adds this service's key to the error on its way out, which supplies the middle part of a
    // path like services.api.port.
    if (!service) return std::unexpected(std::move(service.error().within(*key)));
    // A repeated key replaces the earlier service, where emplace would keep the first. The earlier
    // one has still been read in full, so an error in it fails the whole manifest.
    out.insert_or_assign(std::move(*key), std::move(*service));
  }
  return out;
}

Decoded<std::optional<Timestamp>> read_applied_at(const Node& n, Flavor f) {
  if (doc::is_none(n, f)) return std::optional<Timestamp>();
  auto text = doc::read_own_text(n, f);
  if (!text) return std::unexpected(std::move(text.error()));
  auto time = parse_rfc3339(*text);
  if (!time) return std::unexpected(doc::invalid_value(n, "an RFC 3339 timestamp"));
  return std::optional<Timestamp>(*time);
}

std::optional<ReadError> read_field(Manifest& out, std::string_view key, const Node& v, Flavor f) {
  if (key == "version") return assign(out.version, doc::read_own_text(v, f));
  if (key == "services") return assign(out.services, read_services(v, f));
  if (key == "source") return assign(out.source, read_optional_own_text(v, f));
  // Reached for applied_at without a test of the key. A new name in kKeys needs its own branch
  // above, or its value would be read as a timestamp.
  return assign(out.applied_at, read_applied_at(v, f));
}

// The record from one flavour's reading of the text.
Decoded<Manifest> read_text(std::string_view text, Flavor f) {
  auto document = f == Flavor::Json ? doc::read_json(text) : doc::read_yaml(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_manifest(*document->root, f);
}

}  // namespace

Decoded<Manifest> read_manifest(const Node& n, Flavor f) {
  auto entries = record_entries(n, f, "struct Manifest");
  if (!entries) return std::unexpected(std::move(entries.error()));
  Manifest out;
  doc::FieldSet seen;
  auto read = [&](std::string_view key, const Node& v) { return read_field(out, key, v, f); };
  if (auto err = walk_fields(*entries, {std::begin(kKeys), std::end(kKeys)}, seen, read, nullptr)) {
    return std::unexpected(std::move(*err));
  }
  // Checked in this order, so an empty mapping reports version first. The position given is the
  // record's, as an absent field has none.
  for (std::string_view required : {"version", "services"}) {
    if (!seen.seen(required)) return std::unexpected(doc::missing_field(required, n.pos));
  }
  return out;
}

Decoded<Manifest> read_manifest_json(std::string_view text) { return read_text(text, Flavor::Json); }

Result<Manifest> parse_json_or_yaml(std::string_view text, doc::QuotedValues values, std::vector<std::string>* unread) {
  {
    // The inner block ends json_keys before yaml_keys is made, so the two attempts do not share a
    // collector.
    UnreadKeys json_keys;
    // This can fail on the record as well as on the syntax: well-formed JSON without a version is
    // read again as YAML, and only the YAML error is reported.
    if (auto json = read_text(text, Flavor::Json)) {
      if (unread) *unread = json_keys.take();
      return std::move(*json);
    }
  }
  UnreadKeys yaml_keys;
  auto yaml = read_text(text, Flavor::Yaml);
  if (!yaml) {
    return fail(CorvaneError::manifest("Failed to parse as JSON or YAML: " + yaml.error().to_string(values)));
  }
  if (unread) *unread = yaml_keys.take();
  return std::move(*yaml);
}

Result<Manifest> Manifest::from_string(std::string_view text, doc::QuotedValues values,
                                       std::vector<std::string>* unread) {
  log::debug(kTarget, "Parsing manifest string");
  auto manifest = parse_json_or_yaml(text, values, unread);
  if (!manifest) return manifest;
  // Must run before validate, which expects filled names: a service under the key api with an
  // empty name becomes api. By now unread is already set, so the caller may find it filled even
  // when validation fails.
  for (auto& [key, service] : manifest->services) {
    if (service.name.empty()) service.name = key;
  }
  if (auto valid = manifest->validate(); !valid) return fail(std::move(valid.error()));
  return manifest;
}

nlohmann::ordered_json to_json(const Manifest& manifest) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = manifest.version;
  nlohmann::ordered_json services = nlohmann::ordered_json::object();
  for (const auto& [key, service] : manifest.services) add_new_member(services, key, to_json(service));
  out["services"] = std::move(services);
  if (manifest.source) out["source"] = *manifest.source;
  if (manifest.applied_at) out["applied_at"] = format_rfc3339(*manifest.applied_at);
  return out;
}

std::string to_json_text(const Manifest& manifest) { return compact_json(to_json(manifest)); }

}  // namespace corvane
