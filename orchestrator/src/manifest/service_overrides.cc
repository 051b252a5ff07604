/*
 * Reads user overrides from JSON, writes them back as JSON and applies them to a manifest's
 * services. Reading goes from the document to each service's entry to its fields, and an error
 * gathers its path on the way back out. Writing has two routes, a JSON tree and a direct writer,
 * which must give the same text, so a new field has to be added to both. Applying runs from the
 * manifest to the service matched by key, and there to the merge rules for env and args.
 */
#include "manifest/service_overrides.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "manifest/document/decode.h"
#include "manifest/document/reader.h"
#include "manifest/json_text.h"
#include "manifest/manifest.h"
#include "manifest/quick_service_overrides.h"
#include "manifest/record_reader.h"
#include "util/json_string.h"
#include "util/log.h"
#include "util/utf8.h"

namespace corvane {

using doc::Decoded;
using doc::Node;
using doc::ReadError;

namespace {

constexpr std::string_view kTarget = "corvane::manifest::service";
constexpr std::string_view kKeys[] = {"env", "env_merge_strategy", "args", "args_merge_strategy"};

Decoded<MergeStrategy> read_strategy(const Node& n) {
  // The index is the position in this list, so the order of the names decides what 0 and 1 mean
  // below. The match is exact: "Replace" is refused.
  auto index = read_variant_tag(n, {"merge", "replace"});
  if (!index) return std::unexpected(std::move(index.error()));
  return *index == 0 ? MergeStrategy::Merge : MergeStrategy::Replace;
}

// Environment entries and arguments reach a process as NUL-terminated strings, so a NUL inside one
// would cut it short.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Overrides reach the child's environment and argument vector after the manifest was validated, so
// they are held to the same rule here: no NUL byte anywhere, no "=" in an environment name.
std::optional<ReadError> check_env(const Node& v) {
  for (const doc::Entry& e : v.entries) {
    // The walk is over the nodes rather than the finished map because an error needs the node it
    // describes. A bad name is reported at the map itself (api.env), a bad value under its name
    // (api.env.K).
    const std::string& name = Node::key_text(e);
    if (has_nul(name) || name.find('=') != std::string::npos) {
      return doc::invalid_value(*e.key, "an environment variable name without '=' or NUL");
    }
    if (has_nul(e.value->text)) return std::move(doc::invalid_value(*e.value, "a string without NUL").within(name));
  }
  return std::nullopt;
}

std::optional<ReadError> check_args(const Node& v) {
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    if (has_nul(v.items[i]->text))
      return std::move(doc::invalid_value(*v.items[i], "a string without NUL").within_index(i));
  }
  return std::nullopt;
}

std::optional<ReadError> read_field(ServiceOverride& out, std::string_view key, const Node& v) {
  if (key == "env") {
    // The typed read comes first and refuses values of the wrong type; the check after it looks at
    // text alone. When the check fails, `out` already holds the refused entries, but the caller
    // drops it and returns the error.
    if (auto failure = assign(out.env, doc::read_typed_string_map(v))) return failure;
    return check_env(v);
  }
  if (key == "env_merge_strategy") return assign(out.env_merge_strategy, read_strategy(v));
  if (key == "args") {
    if (auto failure = assign(out.args, doc::read_typed_string_list(v))) return failure;
    return check_args(v);
  }
  // Reached for the one key left in kKeys. A key added there needs its own branch above, or it
  // would be read as the args strategy.
  return assign(out.args_merge_strategy, read_strategy(v));
}

// The word goes out unescaped, which holds as long as to_string yields plain words.
void append_strategy(std::string& out, MergeStrategy strategy) {
  out += '"';
  out += to_string(strategy);
  out += '"';
}

// Has to cover each string that the direct writer escapes: service keys, env names, env values and
// args. One bad byte sends the whole document through the tree.
bool valid_utf8(const ServiceOverrides& overrides) {
  for (const auto& [key, o] : overrides.services) {
    if (!is_valid_utf8(key)) return false;
    for (const auto& [name, value] : o.env) {
      if (!is_valid_utf8(name) || !is_valid_utf8(value)) return false;
    }
    for (const std::string& arg : o.args) {
      if (!is_valid_utf8(arg)) return false;
    }
  }
  return true;
}

}  // namespace

// These words must stay the ones read_strategy accepts, or written overrides could not be read
// again.
std::string_view to_string(MergeStrategy strategy) { return strategy == MergeStrategy::Merge ? "merge" : "replace"; }

std::map<std::string, std::string> ServiceOverride::apply_env(std::map<std::string, std::string> base) const {
  if (env_merge_strategy == MergeStrategy::Replace) return env;
  // Plain insert would keep the base's value. With base A=1, B=2 and override B=two, C=3 the
  // result is A=1, B=two, C=3.
  for (const auto& [key, value] : env) base.insert_or_assign(key, value);
  return base;
}

std::vector<std::string> ServiceOverride::apply_args(std::vector<std::string> base) const {
  if (args_merge_strategy == MergeStrategy::Replace) return args;
  // Nothing is deduplicated: A, B followed by B, C gives A, B, B, C.
  base.insert(base.end(), args.begin(), args.end());
  return base;
}

Decoded<ServiceOverride> read_service_override(const Node& n) {
  auto entries = record_entries(n, doc::Flavor::Json, "struct ServiceOverride");
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Keys missing from the text keep the defaults set here: empty env and args, both strategies
  // Merge.
  ServiceOverride out;
  doc::FieldSet seen;
  auto read = [&](std::string_view key, const Node& v) { return read_field(out, key, v); };
  if (auto err = walk_fields(*entries, {std::begin(kKeys), std::end(kKeys)}, seen, read, nullptr)) {
    return std::unexpected(std::move(*err));
  }
  return out;
}

Decoded<ServiceOverrides> read_service_overrides(const Node& n) {
  auto entries = record_entries(n, doc::Flavor::Json, "struct ServiceOverrides");
  if (!entries) return std::unexpected(std::move(entries.error()));
  ServiceOverrides out;
  for (const doc::Entry* e : *entries) {
    const std::string& key = Node::key_text(*e);
    auto override = read_service_override(*e->value);
    if (!override) return std::unexpected(std::move(override.error().within(key)));
    // A repeated service key replaces the earlier override whole; the two are not merged. The
    // earlier one has still been read, so an error in it fails the document.
    out.services.insert_or_assign(key, std::move(*override));
  }
  return out;
}

Decoded<ServiceOverrides> read_service_overrides_json(std::string_view text) {
  // A quick result is returned without the steps below, so both ways must agree on what they
  // accept and what they make of it.
  if (auto quick = read_service_overrides_quickly(text)) return std::move(*quick);
  auto document = doc::read_json(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_service_overrides(*document->root);
}

nlohmann::ordered_json to_json(const ServiceOverride& override) {
  // An ordered object keeps members in the order they are added, and to_json_text writes the four
  // keys in this same order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["env"] = nlohmann::ordered_json(override.env);
  out["env_merge_strategy"] = to_string(override.env_merge_strategy);
  out["args"] = override.args;
  out["args_merge_strategy"] = to_string(override.args_merge_strategy);
  return out;
}

nlohmann::ordered_json to_json(const ServiceOverrides& overrides) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, override] : overrides.services) add_new_member(out, key, to_json(override));
  return out;
}

// Written directly rather than through a JSON tree, which for tens of thousands of entries holds
// several times the text's size. Text that is not valid UTF-8 takes the tree's way, which replaces
// the invalid bytes.
std::string to_json_text(const ServiceOverrides& overrides) {
  if (!valid_utf8(overrides)) return compact_json(to_json(overrides));
  std::string out = "{";
  for (const auto& [key, o] : overrides.services) {
    // The text is just "{" before the first service, so a greater length means a comma is due.
    if (out.size() > 1) out += ',';
    append_json_string(out, key);
    out += R"(:{"env":{)";
    bool first = true;
    for (const auto& [name, value] : o.env) {
      // exchange returns the old flag, so the first entry gets no comma and later ones do.
      if (!std::exchange(first, false)) out += ',';
      append_json_string(out, name);
      out += ':';
      append_json_string(out, value);
    }
    out += R"(},"env_merge_strategy":)";
    append_strategy(out, o.env_merge_strategy);
    out += R"(,"args":[)";
    for (std::size_t i = 0; i < o.args.size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, o.args[i]);
    }
    out += R"(],"args_merge_strategy":)";
    append_strategy(out, o.args_merge_strategy);
    out += '}';
  }
  out += '}';
  return out;
}

void Service::override_with(const ServiceOverride& override) {
  ServiceConfig::Binary* bin = config.binary();
  if (!bin) {
    // Logs the service's name, which can differ from the key it was matched by.
    log::warn(kTarget, "Service overrides do not apply to Static services (service: {})", name);
    return;
  }
  bin->env = override.apply_env(bin->env);
  // With Merge this is not repeatable: applying an override with args ["C"] twice leaves C in the
  // list twice.
  bin->args = override.apply_args(bin->args);
}

void Manifest::override_with(const ServiceOverrides& overrides) {
  for (const auto& [key, override] : overrides.services) {
    // find, unlike operator[], creates no service for an unknown key; such an override is passed
    // over silently.
    if (auto it = services.find(key); it != services.end()) it->second.override_with(override);
  }
}

}  // namespace corvane
