// CommandAccessTable: which commands of the window shell's core and plugins the web view may invoke,
// from which windows and pages, within which scopes. Resolved once from the permission manifests and
// the application's capability; constant afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "access/acl_value.h"
#include "access/permission_manifest.h"

namespace corvane::desktop {

// Where a page comes from: the application's own pages (local), or a remote address.
struct GrantContext {
  bool local = true;
  std::string remote_pattern;  // a glob over the page's URL; only when not local
};

struct CommandGrant {
  GrantContext context;
  std::vector<std::string> windows;    // globs over the calling window's label
  std::vector<std::string> webviews;   // globs over the calling web view's label
  std::optional<std::uint64_t> scope;  // key into CommandAccessTable::command_scopes
};

struct AccessScope {
  std::vector<AclValue> allow;  // in the order the grants supplied them
  std::vector<AclValue> deny;
};

struct CommandAccessTable {
  // Command key ("plugin:" + plugin + "|" + command; a core module's plugin name is the module's
  // name) to its grants, never an empty list; keys in byte order.
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, AccessScope> command_scopes;
  std::map<std::string, AccessScope> global_scopes;  // by plugin name
  bool application_permissions = false;              // the application defines no permissions of its own commands
};

// A capability: permissions ("manifest key:permission name", "default" naming the default set)
// granted to windows matching `windows`, in `context`.
struct Capability {
  std::vector<std::string> permissions;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  GrantContext context;
};

// The application's one capability: every window ("*"), local pages only, and the permissions of
// the shell's core, dialogs, file system (download and application directories), HTTP, log,
// opener, process, shell and updater.
Capability application_capability();

// Expands each permission of `capability` into leaf permissions (sets and default sets recursively,
// members in written order) and adds, per leaf, one grant to each command it allows or denies; a
// leaf with scope values but no commands adds them to its plugin's global scope, and one with both
// gets a command scope of its own. Fails with "unknown permission: {name}" for a name no manifest
// holds, and "permission set cycle: {name}" for a set that contains itself.
std::expected<CommandAccessTable, std::string> resolve_capability(const PermissionManifestTable& manifests,
                                                                  const Capability& capability);

// The command key of `command` of manifest `manifest_key` ("core:window" gives "plugin:window|…").
std::string command_key(std::string_view manifest_key, std::string_view command);

}  // namespace corvane::desktop
