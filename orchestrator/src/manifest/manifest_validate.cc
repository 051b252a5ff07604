// Manifest::validate, Service::validate and the dependency checks.
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "manifest/manifest.h"
#include "util/path_name.h"
#include "util/utf8.h"

namespace corvane {

namespace {

using KeySet = std::unordered_set<std::string_view>;
using Services = std::map<std::string, Service>;

// A name as it is quoted in the name messages: control bytes are shown as \xNN, so a refused name
// cannot break a log line; a long one is cut to a short prefix.
std::string shown(std::string_view name) {
  std::string out;
  for (unsigned char c : clipped(name)) {
    if (c < 0x20 || c == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Status invalid(std::string message) { return fail(CorvaneError::manifest(std::move(message))); }

Status invalid_port(const Service& s) {
  return invalid("Service '" + s.name + "' has invalid port: 0 (port 0 is not allowed)");
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Arguments and environment reach the child as C strings and "KEY=value" entries: a NUL byte would
// cut them short, and an "=" in a key would move the split. `prefix` names where they stand.
Status validate_spawn_texts(const Service& s, const ServiceConfig::Binary& bin, const std::string& prefix) {
  const std::string service = "Service '" + s.name + "': " + prefix;
  for (std::size_t i = 0; i < bin.args.size(); ++i) {
    if (has_nul(bin.args[i])) return invalid(service + "args[" + std::to_string(i) + "] contains a NUL byte");
  }
  for (const auto& [key, value] : bin.env) {
    if (has_nul(key)) return invalid(service + "env key '" + shown(key) + "' contains a NUL byte");
    if (key.find('=') != std::string::npos) return invalid(service + "env key '" + shown(key) + "' contains '='");
    if (has_nul(value)) return invalid(service + "env." + shown(key) + " contains a NUL byte");
  }
  return {};
}

Status validate_variant_spawn_texts(const Service& s) {
  if (!s.variants) return {};
  for (const auto& [platform, variant] : *s.variants) {
    const auto* bin = variant.config ? variant.config->binary() : nullptr;
    if (!bin) continue;
    if (auto ok = validate_spawn_texts(s, *bin, "variants." + shown(platform) + "."); !ok) return ok;
  }
  return {};
}

Status validate_config(const Service& s) {
  if (auto ok = validate_variant_spawn_texts(s); !ok) return ok;
  if (const auto* st = s.config.static_config()) {
    if (st->port == 0) return invalid_port(s);
    return {};
  }
  const auto& bin = *s.config.binary();
  if (!bin.binary && !s.variants) {
    return invalid("Service '" + s.name + "' of type 'binary' must have 'binary' field or variants");
  }
  if (bin.port && *bin.port == 0) return invalid_port(s);
  return validate_spawn_texts(s, bin, "");
}

// One step of the depth-first search: a node and how far its dependency list has been walked.
struct Frame {
  std::string_view key;
  const std::vector<std::string>* depends_on;  // null when the key names no service
  std::size_t next = 0;
};

Frame enter(std::string_view key, const Services& services, KeySet& visited, KeySet& in_progress) {
  visited.insert(key);
  in_progress.insert(key);
  auto it = services.find(std::string(key));
  return Frame{key, it == services.end() ? nullptr : &it->second.depends_on};
}

// The depth-first search from `root`: a node's dependencies are walked in list order, an unvisited
// one entered at once; a dependency that is still in progress closes a cycle, whose edge "N -> D" is
// the result. A node leaves the in-progress set when its list is done. The stack is explicit, so the
// depth of the graph costs heap memory only.
std::optional<std::string> has_cycle(std::string_view root, const Services& services, KeySet& visited,
                                     KeySet& in_progress) {
  std::vector<Frame> stack;
  stack.push_back(enter(root, services, visited, in_progress));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!top.depends_on || top.next == top.depends_on->size()) {
      in_progress.erase(top.key);
      stack.pop_back();
      continue;
    }
    const std::string& dependency = (*top.depends_on)[top.next++];
    if (!visited.contains(dependency)) {
      stack.push_back(enter(dependency, services, visited, in_progress));
    } else if (in_progress.contains(dependency)) {
      return std::string(top.key) + " -> " + dependency;
    }
  }
  return std::nullopt;
}

Status validate_unique_names(const Services& services) {
  std::map<std::string_view, std::string_view> key_of_name;
  for (const auto& [key, service] : services) {
    auto [it, fresh] = key_of_name.emplace(service.name, key);
    if (!fresh) {
      return invalid("Service name '" + service.name + "' is used by more than one service ('" +
                     std::string(it->second) + "' and '" + key + "')");
    }
  }
  return {};
}

}  // namespace

Status Service::validate() const {
  if (!is_plain_path_component(name)) return invalid("Service '" + shown(name) + "' has an invalid name");
  if (source.empty()) return invalid("Service '" + name + "' must have a 'source' field");
  if (auto config_ok = validate_config(*this); !config_ok) return config_ok;
  if (auto restart_ok = restart.validate(); !restart_ok) {
    return invalid("Service '" + name + "': " + restart_ok.error().to_string());
  }
  return {};
}

Status Manifest::validate_dependencies() const {
  for (const auto& [key, service] : services) {
    for (const std::string& dependency : service.depends_on) {
      if (!services.contains(dependency)) {
        return invalid("Service '" + key + "' depends on '" + dependency + "' which does not exist in manifest");
      }
    }
  }
  KeySet visited;
  KeySet in_progress;
  visited.reserve(services.size());
  for (const auto& [key, service] : services) {
    if (visited.contains(key)) continue;
    in_progress.clear();
    if (auto cycle = has_cycle(key, services, visited, in_progress)) {
      return invalid("Circular dependency detected: " + *cycle);
    }
  }
  return {};
}

Status Manifest::validate() const {
  if (version.empty()) return invalid("Manifest version cannot be empty");
  if (services.size() > kMaxServices) {
    return invalid("Manifest has " + std::to_string(services.size()) + " services; at most " +
                   std::to_string(kMaxServices) + " are allowed");
  }
  for (const auto& [key, service] : services) {
    if (!is_plain_path_component(key)) return invalid("Service key '" + shown(key) + "' is not a valid name");
    if (auto ok = service.validate(); !ok) return ok;
  }
  if (auto ok = validate_unique_names(services); !ok) return ok;
  return validate_dependencies();
}

}  // namespace corvane
