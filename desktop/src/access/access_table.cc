/*
 * Flattens a capability's permission names into a table from command keys to grants.
 * resolve_capability splits each name into manifest key and permission name, then expands it
 * recursively: a set leads to its members, a leaf writes grants and scopes into the table. All
 * levels of the recursion share the table, the error text and the record of open sets. The first
 * failure stops everything, and the partly filled table is dropped.
 */
#include "access/access_table.h"

#include <functional>
#include <set>

namespace corvane::desktop {

Capability application_capability() {
  return {
      .permissions = {"core:default",
                      "core:window:default",
                      "core:webview:allow-print",
                      "clipboard-manager:allow-read-text",
                      "dialog:default",
                      "dialog:allow-open",
                      "dialog:allow-save",
                      "fs:allow-download-read-recursive",
                      "fs:allow-download-write-recursive",
                      "fs:allow-app-read-recursive",
                      "fs:allow-app-write-recursive",
                      "http:default",
                      "log:default",
                      "opener:default",
                      "process:default",
                      "process:allow-exit",
                      "process:allow-restart",
                      "shell:default",
                      "updater:default",
                      "updater:allow-check",
                      "updater:allow-download-and-install"},
      .windows = {"*"},
      .webviews = {},
      .context = {.local = true, .remote_pattern = {}},
  };
}

namespace {

// The plugin name of a manifest: a core module's manifest "core:window" is the plugin "window".
std::string plugin_name(std::string_view manifest_key) {
  if (manifest_key.starts_with("core:")) manifest_key.remove_prefix(5);
  return std::string(manifest_key);
}

// "key:name" split at its last ":" (manifest keys such as "core:window" hold one themselves).
std::pair<std::string, std::string> split_reference(const std::string& reference) {
  // "core:window:default" gives "core:window" and "default". A text without a colon gets an empty
  // key, which resolve_capability refuses.
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string::npos) return {"", reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

}  // namespace

std::string command_key(std::string_view manifest_key, std::string_view command) {
  return "plugin:" + plugin_name(manifest_key) + "|" + std::string(command);
}

std::expected<CommandAccessTable, std::string> resolve_capability(const PermissionManifestTable& manifests,
                                                                  const Capability& capability) {
  CommandAccessTable table;
  std::set<std::string> open_sets;  // the sets being expanded, against cycles
  std::string error;

  const CommandGrant grant_template{capability.context, capability.windows, capability.webviews, std::nullopt};

  // Returns false with `error` set on failure. It is a std::function because it has to call itself
  // by name.
  const std::function<bool(const std::string&, const std::string&)> expand = [&](const std::string& key,
                                                                                 const std::string& name) -> bool {
    const auto manifest = manifests.find(key);
    if (manifest == manifests.end()) {
      error = "unknown permission: " + key + ":" + name;
      return false;
    }
    const PermissionManifest& m = manifest->second;
    const PermissionSetDefinition* set = nullptr;
    // "default" is looked up only as the manifest's default set; where there is none, it falls
    // through to the leaf permissions below. For other names a set takes precedence over a leaf of
    // the same name.
    if (name == "default") {
      set = m.default_set ? &*m.default_set : nullptr;
    } else if (const auto s = m.permission_sets.find(name); s != m.permission_sets.end()) {
      set = &s->second;
    }
    if (set) {
      const std::string id = key + ":" + name;
      // An id stays in open_sets only while its members are being expanded, so only a set that
      // reaches itself is refused. A set reached by two separate branches is expanded twice and
      // adds its grants twice.
      if (!open_sets.insert(id).second) {
        error = "permission set cycle: " + id;
        return false;
      }
      for (const std::string& member : set->permissions) {
        // A member without a colon belongs to the manifest of the set that lists it; one with a
        // colon may point to another manifest.
        const auto [member_key, member_name] =
            member.find(':') == std::string::npos ? std::pair{key, member} : split_reference(member);
        if (!expand(member_key, member_name)) return false;
      }
      open_sets.erase(id);
      return true;
    }
    const auto p = m.permissions.find(name);
    if (p == m.permissions.end()) {
      error = "unknown permission: " + key + ":" + name;
      return false;
    }
    const PermissionDefinition& leaf = p->second;
    const bool has_commands = !leaf.commands_allow.empty() || !leaf.commands_deny.empty();
    // Tests for presence, so a scope list that is there but empty counts as well.
    const bool has_scope = leaf.scope_allow || leaf.scope_deny;
    CommandGrant grant = grant_template;
    AccessScope values;
    if (leaf.scope_allow) values.allow = *leaf.scope_allow;
    if (leaf.scope_deny) values.deny = *leaf.scope_deny;
    if (has_commands && has_scope) {
      // Entries are never removed, so the current size is an unused key: 0 for the first scope, 1
      // for the next.
      grant.scope = table.command_scopes.size();
      table.command_scopes.emplace(*grant.scope, std::move(values));
    } else if (has_scope) {
      // Keyed by plugin, so the values of several leaves are appended to one scope in the order of
      // expansion.
      AccessScope& scope = table.global_scopes[plugin_name(key)];
      scope.allow.insert(scope.allow.end(), values.allow.begin(), values.allow.end());
      scope.deny.insert(scope.deny.end(), values.deny.begin(), values.deny.end());
    }
    // Each command gets a copy of the grant, so all commands of one leaf refer to the same scope
    // key. A leaf with neither commands nor scope adds nothing and still succeeds.
    for (const std::string& c : leaf.commands_allow) table.allowed[command_key(key, c)].push_back(grant);
    for (const std::string& c : leaf.commands_deny) table.denied[command_key(key, c)].push_back(grant);
    return true;
  };

  for (const std::string& permission : capability.permissions) {
    const auto [key, name] = split_reference(permission);
    // An empty key skips the expansion and leaves `error` empty, which is why the message is then
    // built from the whole permission text.
    if (key.empty() || !expand(key, name)) {
      return std::unexpected(error.empty() ? "unknown permission: " + permission : error);
    }
  }
  return table;
}

}  // namespace corvane::desktop
