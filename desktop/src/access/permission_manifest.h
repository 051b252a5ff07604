// The permission manifests of the window shell's core modules and plugins: which permissions exist
// for their commands, each manifest's default set and its further sets. The command access table
// (access_table.h) is resolved from them.
//
// Built once, on the thread that builds the application context; constant afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "access/acl_value.h"

namespace corvane::desktop {

struct PermissionDefinition {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  // Absent is not empty: a permission without scope values has neither list.
  std::optional<std::vector<AclValue>> scope_allow;
  std::optional<std::vector<AclValue>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSetDefinition {
  std::string identifier;
  std::string description;
  // In written order. A bare identifier names a permission or set of the same manifest;
  // "key:name" names one of another manifest ("core:path:default").
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSetDefinition> default_set;  // identifier "default"
  std::optional<std::string> global_scope_schema;      // absent in every manifest of ours
  std::map<std::string, PermissionDefinition> permissions;
  std::map<std::string, PermissionSetDefinition> permission_sets;
};

// By manifest key: "core", "core:" + module name, or the plugin's name; byte order.
using PermissionManifestTable = std::map<std::string, PermissionManifest>;

// The twenty manifests: "clipboard-manager", "core", the nine "core:*" modules, "devtools",
// "dialog", "fs", "http", "log", "opener", "process", "shell", "updater".
PermissionManifestTable build_permission_manifests();

// The file-system plugin's manifest (key "fs"), built by its rules from its 25 commands and 25
// directory names.
PermissionManifest build_fs_manifest();

// "allow-" / "deny-" followed by `command` with every "_" written "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// The manifest of a plugin whose permissions follow the rule: for every command one permission that
// allows it alone and one that denies it alone. `default_set` nullopt means no default set.
PermissionManifest rule_manifest(const std::vector<std::string>& commands,
                                 std::optional<std::vector<std::string>> default_set);

}  // namespace corvane::desktop
