// The permission manifests: their keys, what each rule produces, and the entries that follow no rule.
#include "access/permission_manifest.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

// Works for any map of string keys, here both the manifest table and a manifest's permissions. A
// std::map iterates in key order, so the result is sorted by bytes whatever the order of
// insertion.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [k, _] : map) out.push_back(k);
  return out;
}

class PermissionManifestsTest : public ::testing::Test {
 protected:
  // Built anew for each test, since googletest creates a separate fixture object every time.
  PermissionManifestTable table = build_permission_manifests();
};

TEST_F(PermissionManifestsTest, TwentyManifestsInByteOrder) {
  // Comparing the whole list catches an extra, a lost and a renamed manifest at once. "core" comes
  // before "core:app" because a prefix sorts ahead of the longer key.
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"clipboard-manager",
                                                      "core",
                                                      "core:app",
                                                      "core:event",
                                                      "core:image",
                                                      "core:menu",
                                                      "core:path",
                                                      "core:resources",
                                                      "core:tray",
                                                      "core:webview",
                                                      "core:window",
                                                      "devtools",
                                                      "dialog",
                                                      "fs",
                                                      "http",
                                                      "log",
                                                      "opener",
                                                      "process",
                                                      "shell",
                                                      "updater"}));
}

TEST_F(PermissionManifestsTest, PermissionCountsPerManifest) {
  // The rule gives two permissions per command, so most counts are even: the four event commands
  // make 8. The opener's 7 is odd because allow-default-urls has no denying counterpart. "core"
  // holds only a default set, and "devtools" has neither permissions nor a default set.
  const std::map<std::string, std::size_t> expected = {{"clipboard-manager", 12},
                                                       {"core", 0},
                                                       {"core:app", 24},
                                                       {"core:event", 8},
                                                       {"core:image", 10},
                                                       {"core:menu", 44},
                                                       {"core:path", 16},
                                                       {"core:resources", 2},
                                                       {"core:tray", 22},
                                                       {"core:webview", 36},
                                                       {"core:window", 152},
                                                       {"devtools", 0},
                                                       {"dialog", 10},
                                                       {"fs", 136},
                                                       {"http", 8},
                                                       {"log", 2},
                                                       {"opener", 7},
                                                       {"process", 4},
                                                       {"shell", 10},
                                                       {"updater", 8}};
  std::size_t total = 0;
  for (const auto& [key, m] : table) {
    // at() throws for a manifest that is not listed above, so a new one fails the test until its
    // count is added.
    EXPECT_EQ(m.permissions.size(), expected.at(key)) << key;
    total += m.permissions.size();
    for (const auto& [id, p] : m.permissions) {
      // The identifier is stored twice, as map key and as field, and the two must agree.
      EXPECT_EQ(id, p.identifier);
      // These optional fields must be absent, not merely empty. scope_allow is left out of the
      // check because the opener and the file system do carry allowed values.
      EXPECT_FALSE(p.description || p.platforms || p.version || p.scope_deny) << key << " " << id;
    }
    // Only the file-system manifest has sets besides its default one.
    if (key != "fs") {
      EXPECT_TRUE(m.permission_sets.empty()) << key;
    }
    EXPECT_FALSE(m.global_scope_schema);
  }
  // The sum of the expected counts, in which fs with 136 and core:window with 152 make up more
  // than half.
  EXPECT_EQ(total, 511u);
}

TEST_F(PermissionManifestsTest, DefaultSetsKeepTheirWrittenOrder) {
  EXPECT_FALSE(table.at("devtools").default_set);  // absent, not empty
  ASSERT_TRUE(table.at("clipboard-manager").default_set);
  // This default set is present but grants nothing, unlike that of devtools, where the name
  // devtools:default cannot be resolved at all.
  EXPECT_TRUE(table.at("clipboard-manager").default_set->permissions.empty());
  // The order is the written one, not the alphabetical one: allow-open stands last. Vectors
  // compare element by element, so a reordering fails here.
  EXPECT_EQ(table.at("dialog").default_set->permissions,
            (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(table.at("updater").default_set->permissions,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  // One member for each of the nine core modules. The names are qualified, as "core:path:default"
  // is, because a bare name would be looked up in the "core" manifest itself.
  EXPECT_EQ(table.at("core").default_set->permissions.size(), 9u);
  EXPECT_EQ(table.at("core").default_set->permissions.front(), "core:path:default");
  // The access table test expects the same number of allowed window commands, so a change here has
  // to be carried over to it.
  EXPECT_EQ(table.at("core:window").default_set->permissions.size(), 26u);
  for (const auto& [key, m] : table) {
    if (m.default_set) {
      EXPECT_EQ(m.default_set->identifier, "default");
    }
    if (m.default_set) {
      EXPECT_EQ(m.default_set->description, "");
    }
  }
}

TEST_F(PermissionManifestsTest, RuleAndItsOneException) {
  const auto& events = table.at("core:event").permissions;
  // The list is in key order, so the allowing permissions come before the denying ones. The
  // command emit_to shows up as "emit-to".
  EXPECT_EQ(keys_of(events), (std::vector<std::string>{"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten",
                                                       "deny-emit", "deny-emit-to", "deny-listen", "deny-unlisten"}));
  const auto& shell = table.at("shell").permissions;
  // Only the identifier has its underscores turned into hyphens; the command inside keeps its own
  // spelling, which is what the table's keys are built from.
  EXPECT_EQ(shell.at("allow-stdin-write").commands_allow, std::vector<std::string>{"stdin_write"});
  EXPECT_TRUE(shell.at("allow-stdin-write").commands_deny.empty());
  EXPECT_EQ(shell.at("deny-stdin-write").commands_deny, std::vector<std::string>{"stdin_write"});
  // A permission made by the rule has no scope list at all, which differs from having an empty
  // one.
  EXPECT_FALSE(shell.at("allow-stdin-write").scope_allow);

  // The exception to the rule: it holds addresses and no commands, so by itself it allows no
  // command to run.
  const PermissionDefinition& urls = table.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allow.empty() && urls.commands_deny.empty());
  // Guards the dereference in the loop below.
  ASSERT_TRUE(urls.scope_allow);
  std::vector<std::string> patterns;
  for (const AclValue& v : *urls.scope_allow) patterns.push_back(*v.text_at("url"));
  // The same four values in the same order are expected as the opener's global scope in the access
  // table test.
  EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_FALSE(table.at("opener").permissions.contains("deny-default-urls"));
}

// An absent list and an empty one both give an empty result, so this helper cannot tell them
// apart. Each value must hold a text under "path".
std::vector<std::string> path_values(const PermissionDefinition& p) {
  std::vector<std::string> out;
  if (p.scope_allow) {
    for (const AclValue& v : *p.scope_allow) out.push_back(*v.text_at("path"));
  }
  return out;
}

TEST_F(PermissionManifestsTest, FileSystemManifest) {
  const PermissionManifest& fs = table.at("fs");
  // 25 commands give 50 permissions; 6 groups, 2 for the application directories, 3 empty ones and
  // 25 * 3 scopes bring that to 50 + 6 + 2 + 3 + 75 = 136.
  EXPECT_EQ(fs.permissions.size(), 136u);
  // Six sets for each of the 25 directories plus deny-default: 25 * 6 + 1 = 151.
  EXPECT_EQ(fs.permission_sets.size(), 151u);
  EXPECT_EQ(fs.default_set->permissions,
            (std::vector<std::string>{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  EXPECT_EQ(fs.permission_sets.at("deny-default").permissions,
            (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));

  // Returns a copy of the allowed commands; an unknown identifier throws from at() and so fails
  // the test.
  const auto allows = [&](const char* id) { return fs.permissions.at(id).commands_allow; };
  // The widened list must not spread to the denying side, which the next check holds to the one
  // command.
  EXPECT_EQ(allows("allow-write-file"), (std::vector<std::string>{"write_file", "open", "write"}));
  EXPECT_EQ(fs.permissions.at("deny-write-file").commands_deny, std::vector<std::string>{"write_file"});
  EXPECT_EQ(allows("allow-read-text-file-lines"),
            (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
  // The follow-up command also keeps a permission of its own, although allow-read-text-file-lines
  // already includes it.
  EXPECT_EQ(allows("allow-read-text-file-lines-next"), std::vector<std::string>{"read_text_file_lines_next"});
  EXPECT_EQ(allows("read-all").size(), 14u);
  const auto has = [](const std::vector<std::string>& list, const char* c) {
    return std::find(list.begin(), list.end(), c) != list.end();
  };
  EXPECT_TRUE(has(allows("read-meta"), "size"));
  // Because the broad read groups leave size out, a capability must name read-meta or allow-size
  // to get it.
  EXPECT_FALSE(has(allows("read-all"), "size") || has(allows("read-files"), "size"));
  EXPECT_TRUE(has(allows("read-all"), "watch") && !has(allows("read-files"), "watch") &&
              !has(allows("read-dirs"), "watch"));
  EXPECT_TRUE(has(allows("write-all"), "mkdir") && !has(allows("write-files"), "mkdir"));
  // This permission has neither commands nor a scope list, so the absence of the list is checked
  // and not just its emptiness.
  EXPECT_TRUE(fs.permissions.at("scope").commands_allow.empty() && !fs.permissions.at("scope").scope_allow);

  EXPECT_EQ(path_values(fs.permissions.at("scope-app")),
            (std::vector<std::string>{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                                      "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  // The index form has no suffix, so the five variables stand alone.
  EXPECT_EQ(path_values(fs.permissions.at("scope-app-index")),
            (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(path_values(fs.permissions.at("scope-video")), (std::vector<std::string>{"$VIDEO", "$VIDEO/*"}));
  EXPECT_EQ(path_values(fs.permissions.at("scope-download-recursive")),
            (std::vector<std::string>{"$DOWNLOAD", "$DOWNLOAD/**"}));
  // The meta set points at the index scope and the write set below at the plain one, so the
  // pairing differs by kind of access.
  EXPECT_EQ(fs.permission_sets.at("allow-app-meta").permissions,
            (std::vector<std::string>{"read-meta", "scope-app-index"}));
  EXPECT_EQ(fs.permission_sets.at("allow-download-write").permissions,
            (std::vector<std::string>{"write-all", "scope-download"}));

  // The application directories' two permissions carry the scope they name, so that granting them
  // never reaches paths without a scope.
  EXPECT_EQ(allows("create-app-specific-dirs"), std::vector<std::string>{"mkdir"});
  // Compared with the index scope rather than with a written list, so that the two cannot drift
  // apart unnoticed.
  EXPECT_EQ(path_values(fs.permissions.at("create-app-specific-dirs")),
            path_values(fs.permissions.at("scope-app-index")));
  // Six commands against the 14 of read-all: open, read, seek, the stat family and watching are
  // not part of it.
  EXPECT_EQ(allows("read-app-specific-dirs-recursive").size(), 6u);
  EXPECT_EQ(path_values(fs.permissions.at("read-app-specific-dirs-recursive")),
            path_values(fs.permissions.at("scope-app-recursive")));
}

}  // namespace
}  // namespace corvane::desktop
