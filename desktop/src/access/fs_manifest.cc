// The file-system plugin's manifest: permissions per command, grouped commands, the application
// directories' two permissions, three empty ones, and per directory three scope permissions and six
// sets.
#include <utility>

#include "access/permission_manifest.h"

namespace corvane::desktop {

namespace {

using Strings = std::vector<std::string>;

// rule_manifest makes two permissions from each name, so these 25 commands give 50. A command
// added here is not in any group until it is also written into the lists in build_fs_manifest.
const Strings kCommands = {"copy_file",
                           "create",
                           "exists",
                           "fstat",
                           "ftruncate",
                           "lstat",
                           "mkdir",
                           "open",
                           "read",
                           "read_dir",
                           "read_file",
                           "read_text_file",
                           "read_text_file_lines",
                           "read_text_file_lines_next",
                           "remove",
                           "rename",
                           "seek",
                           "size",
                           "stat",
                           "truncate",
                           "unwatch",
                           "watch",
                           "write",
                           "write_file",
                           "write_text_file"};

// The directory names with their base-directory variables; "app" stands for the five application
// directories in the order configuration, data, local data, cache, log.
std::vector<std::pair<std::string, Strings>> directories() {
  // "app" must stay first, because build_fs_manifest takes the application directories from the
  // front entry.
  std::vector<std::pair<std::string, Strings>> out = {
      {"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}}};
  for (const char* dir :
       {"appcache", "appconfig", "appdata",  "applocaldata", "applog",  "audio", "cache",    "config",
        "data",     "desktop",   "document", "download",     "exe",     "font",  "home",     "localdata",
        "log",      "picture",   "public",   "resource",     "runtime", "temp",  "template", "video"}) {
    std::string variable = "$";
    // Upper-cases by offset, which holds only for the letters a to z: "video" becomes "$VIDEO". A
    // name with a digit or a hyphen would give a wrong variable.
    for (const char* c = dir; *c; ++c) variable += static_cast<char>(*c - 'a' + 'A');
    out.push_back({dir, {variable}});
  }
  return out;
}

std::vector<AclValue> paths(const Strings& variables, std::string_view suffix, bool with_bare) {
  std::vector<AclValue> out;
  for (const std::string& v : variables) {
    if (with_bare) out.push_back(AclValue::text_entry("path", v));
    if (!suffix.empty()) out.push_back(AclValue::text_entry("path", v + std::string(suffix)));
  }
  return out;
}

// A permission already stored under the same identifier is replaced, and the map key always equals
// the identifier.
void add(PermissionManifest& m, PermissionDefinition p) { m.permissions.insert_or_assign(p.identifier, std::move(p)); }

// Unlike add, this keeps a set that already exists under the same id, because emplace does nothing
// for a key that is present.
void add_set(PermissionManifest& m, std::string id, Strings members) {
  m.permission_sets.emplace(id, PermissionSetDefinition{id, "", std::move(members)});
}

}  // namespace

PermissionManifest build_fs_manifest() {
  // The default set is left out here and assigned at the end, once the permissions and sets it
  // names have been added.
  PermissionManifest m = rule_manifest(kCommands, std::nullopt);
  // Widens two of the allowing permissions made by the rule; at() throws if the rule did not
  // create them. Their denying counterparts keep the single command, so deny-write-file does not
  // deny open or write.
  m.permissions.at("allow-read-text-file-lines").commands_allow = {"read_text_file_lines", "read_text_file_lines_next"};
  m.permissions.at("allow-write-file").commands_allow = {"write_file", "open", "write"};

  // read-files is read-all without read_dir, watch and unwatch, and write-files is write-all
  // without mkdir. Only read-meta lists size, so a grant of read-all and write-all together still
  // leaves that command out.
  const std::pair<const char*, Strings> groups[] = {
      {"read-all",
       {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
        "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}},
      {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
      {"read-files",
       {"read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek",
        "stat", "lstat", "fstat", "exists"}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
      {"write-all",
       {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"}},
      {"write-files",
       {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file", "write_text_file"}},
  };
  // These groups hold commands but no paths; the sets built below pair each use of them with a
  // scope permission.
  for (const auto& [id, commands] : groups) add(m, {.identifier = id, .commands_allow = commands});

  // The default set's two permissions name a scope of the application directories. They carry that
  // scope's path values themselves, so that a capability granting them cannot reach paths unscoped.
  const auto dirs = directories();
  // A reference into dirs, which therefore has to live until the last use of app.
  const Strings& app = dirs.front().second;
  // With the empty suffix this holds the five bare variables only, the same values as
  // scope-app-index.
  add(m, {.identifier = "create-app-specific-dirs", .commands_allow = {"mkdir"}, .scope_allow = paths(app, "", true)});
  add(m, {.identifier = "read-app-specific-dirs-recursive",
          .commands_allow = {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                             "read_text_file_lines_next", "exists"},
          .scope_allow = paths(app, "/**", true)});

  // These hold neither commands nor paths, but the names must exist: deny-default lists two of
  // them, and an unknown name makes resolving a capability fail.
  for (const char* id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) add(m, {.identifier = id});

  for (const auto& [dir, variables] : dirs) {
    add(m, {.identifier = "scope-" + dir, .scope_allow = paths(variables, "/*", true)});
    add(m, {.identifier = "scope-" + dir + "-index", .scope_allow = paths(variables, "", true)});
    add(m, {.identifier = "scope-" + dir + "-recursive", .scope_allow = paths(variables, "/**", true)});
    add_set(m, "allow-" + dir + "-meta", {"read-meta", "scope-" + dir + "-index"});
    add_set(m, "allow-" + dir + "-meta-recursive", {"read-meta", "scope-" + dir + "-recursive"});
    add_set(m, "allow-" + dir + "-read", {"read-all", "scope-" + dir});
    add_set(m, "allow-" + dir + "-read-recursive", {"read-all", "scope-" + dir + "-recursive"});
    add_set(m, "allow-" + dir + "-write", {"write-all", "scope-" + dir});
    add_set(m, "allow-" + dir + "-write-recursive", {"write-all", "scope-" + dir + "-recursive"});
  }
  add_set(m, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
  // The members are bare names, so they refer to this manifest; the last one is itself a set and
  // is expanded in turn.
  m.default_set = PermissionSetDefinition{
      "default", "", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}};
  return m;
}

}  // namespace corvane::desktop
