// The access table resolved from the manifests and the application's capability.
#include "access/access_table.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

class AccessTableTest : public ::testing::Test {
 protected:
  // Must stay declared before table: members are initialised in declaration order, and table is
  // resolved from this one. Googletest builds a new fixture for each test, so no test sees
  // another's changes.
  PermissionManifestTable manifests = build_permission_manifests();
  CommandAccessTable table = *resolve_capability(manifests, application_capability());
};

TEST_F(AccessTableTest, AllowedCommandsAndTheirGrants) {
  // 131 keys with 187 grants and 56 lists of two leave 187 - 2 * 56 = 75 grants for the other 75
  // lists; as no list is empty, each of those has exactly one, and no list has three.
  EXPECT_EQ(table.allowed.size(), 131u);
  std::size_t grants = 0, doubled = 0;
  std::map<std::string, std::size_t> per_plugin;
  for (const auto& [key, list] : table.allowed) {
    ASSERT_FALSE(list.empty()) << key;
    grants += list.size();
    doubled += list.size() == 2;
    // Cuts the plugin name out of the key: "plugin:" is 7 characters long, so in
    // "plugin:fs|read_file" the bar sits at index 9 and substr(7, 2) gives "fs". Core modules
    // appear here without their "core:" prefix.
    per_plugin[key.substr(7, key.find('|') - 7)]++;
    for (const CommandGrant& g : list) {
      EXPECT_TRUE(g.context.local);
      EXPECT_EQ(g.windows, std::vector<std::string>{"*"});
      EXPECT_TRUE(g.webviews.empty());
      // No grant has a command scope, so the paths and addresses granted to the application sit in
      // the global scopes that the next test checks.
      EXPECT_FALSE(g.scope);
    }
  }
  EXPECT_EQ(grants, 187u);
  EXPECT_EQ(doubled, 56u);
  // The counts add up to the 131 keys. The fs entry is its manifest's 25 commands less size, whose
  // absence is checked below.
  EXPECT_EQ(per_plugin, (std::map<std::string, std::size_t>{{"app", 5},
                                                            {"clipboard-manager", 1},
                                                            {"dialog", 5},
                                                            {"event", 4},
                                                            {"fs", 24},
                                                            {"http", 4},
                                                            {"image", 5},
                                                            {"log", 1},
                                                            {"menu", 22},
                                                            {"opener", 2},
                                                            {"path", 8},
                                                            {"process", 2},
                                                            {"resources", 1},
                                                            {"shell", 1},
                                                            {"tray", 11},
                                                            {"updater", 4},
                                                            {"webview", 5},
                                                            {"window", 26}}));
  // A command granted twice keeps both grants side by side, and authorize_command returns each one
  // that matches the caller.
  for (const auto& [key, count] : std::map<std::string, std::size_t>{{"plugin:dialog|open", 2},
                                                                     {"plugin:dialog|ask", 1},
                                                                     {"plugin:window|title", 2},
                                                                     {"plugin:updater|download_and_install", 2},
                                                                     {"plugin:updater|install", 1},
                                                                     {"plugin:fs|read_file", 2},
                                                                     {"plugin:webview|print", 1},
                                                                     {"plugin:opener|open_url", 1},
                                                                     {"plugin:app|shell_version", 1}}) {
    ASSERT_TRUE(table.allowed.contains(key)) << key;
    EXPECT_EQ(table.allowed.at(key).size(), count) << key;
  }
  // These keys are simply not in the allow list; no deny entry is needed for authorize_command to
  // refuse them.
  for (const char* key : {"plugin:fs|size", "plugin:window|set_title", "plugin:window|close", "plugin:shell|execute",
                          "plugin:opener|open_path", "plugin:clipboard-manager|write_text"}) {
    EXPECT_FALSE(table.allowed.contains(key)) << key;
  }
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  // While this is false, authorize_command lets keys without the "plugin:" prefix through with no
  // grants.
  EXPECT_FALSE(table.application_permissions);
}

// Collects the text under key from each value, in list order. Each value must be a map with a text
// there, because the result of text_at is dereferenced directly.
std::vector<std::string> texts(const std::vector<AclValue>& values, const char* key) {
  std::vector<std::string> out;
  for (const AclValue& v : values) out.push_back(*v.text_at(key));
  return out;
}

TEST_F(AccessTableTest, GlobalScopesInGrantOrder) {
  EXPECT_EQ(table.global_scopes.size(), 2u);
  const std::vector<std::string> app = {"$APPCONFIG",    "$APPCONFIG/**",    "$APPDATA",  "$APPDATA/**",
                                        "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**",
                                        "$APPLOG",       "$APPLOG/**"};
  // Values are neither merged nor sorted: the two download values come twice, then the ten
  // application values twice, which makes 4 + 20 = 24 entries.
  std::vector<std::string> fs = {"$DOWNLOAD", "$DOWNLOAD/**", "$DOWNLOAD", "$DOWNLOAD/**"};
  fs.insert(fs.end(), app.begin(), app.end());
  fs.insert(fs.end(), app.begin(), app.end());
  EXPECT_EQ(texts(table.global_scopes.at("fs").allow, "path"), fs);
  EXPECT_TRUE(table.global_scopes.at("fs").deny.empty());
  EXPECT_EQ(texts(table.global_scopes.at("opener").allow, "url"),
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(table.global_scopes.at("opener").deny.empty());
}

TEST_F(AccessTableTest, ResolutionRulesOnSmallCapabilities) {
  // A denying leaf, a leaf with commands and scope values (a command scope of its own), and the
  // errors for a name that no manifest holds and for a set that contains itself.
  Capability cap{.permissions = {"shell:deny-execute", "fs:default"}, .windows = {"main"}};
  const auto t = resolve_capability(manifests, cap);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->denied.at("plugin:shell|execute").size(), 1u);
  ASSERT_TRUE(t->allowed.at("plugin:fs|mkdir").at(0).scope);
  // The leaf create-app-specific-dirs allows mkdir and holds five bare directory variables, so the
  // scope id in the grant leads to five values.
  EXPECT_EQ(texts(t->command_scopes.at(*t->allowed.at("plugin:fs|mkdir")[0].scope).allow, "path").size(), 5u);
  // The leaves of fs:default that hold paths also hold commands, so their paths go to command
  // scopes and the plugin gets no global one.
  EXPECT_FALSE(t->global_scopes.contains("fs"));

  // Four ways to fail: no such permission in a known manifest, no such manifest, a manifest
  // without a default set, and a name without a colon. Each gives the same error with the name as
  // it was written.
  for (const auto& [name, error] : std::vector<std::pair<std::string, std::string>>{
           {"fs:allow-everything", "unknown permission: fs:allow-everything"},
           {"nosuch:default", "unknown permission: nosuch:default"},
           {"devtools:default", "unknown permission: devtools:default"},
           {"bare", "unknown permission: bare"}}) {
    const auto r = resolve_capability(manifests, {.permissions = {name}, .windows = {"*"}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), error);
  }
  // A copy, so that the added set does not touch the fixture's manifests.
  PermissionManifestTable looped = manifests;
  // The set lists a valid leaf first and then itself by its bare name, which refers to the same
  // manifest; the error gives the qualified name.
  looped.at("log").permission_sets.emplace("loop", PermissionSetDefinition{"loop", "", {"allow-log", "loop"}});
  const auto r = resolve_capability(looped, {.permissions = {"log:loop"}, .windows = {"*"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "permission set cycle: log:loop");
}

}  // namespace
}  // namespace corvane::desktop
