/*
 * Runs page_policy over lists of configured and expected policies, once for script hashes and once
 * for connection sources, with the fixture table supplying the hashes. Results are compared as
 * optionals, so a missing policy is distinct from an empty one.
 */
#include "assets/page_policy.h"

#include <gtest/gtest.h>

namespace corvane::desktop {

const AssetTableData& fixture_assets();

namespace {

TEST(PagePolicyTest, ScriptHashesJoinTheScriptSources) {
  const EmbeddedAssetTable table(fixture_assets());
  // The expected strings contain this one hash, so the cases hold only while the fixture has
  // exactly one script; a second would be appended as well.
  const std::string hash(table.csp_hashes("index.html").at(0));
  struct Case {
    std::optional<std::string> configured;
    std::optional<std::string> served;
  };
  // The untidy case splits into "script-src 'self'", an empty piece and "img-src data:", and comes
  // back with even separators. The last case shows that directive names are compared whole, not by
  // prefix.
  const Case cases[] = {
      {std::nullopt, std::nullopt},  // no policy configured: no header
      {"default-src 'self'; script-src 'self'; object-src 'none'",
       "default-src 'self'; script-src 'self' " + hash + "; object-src 'none'"},
      {" script-src 'self' ;; img-src data: ", "script-src 'self' " + hash + "; img-src data:"},
      {"script-src 'self' " + hash, "script-src 'self' " + hash},  // never twice
      {"default-src 'self'", "default-src 'self'"},                // no script-src: nothing widened
      {"script-src-elem 'self'", "script-src-elem 'self'"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_policy(c.configured, table, "index.html"), c.served);
}

// The sync service's status address joins the connection sources, and only them.
TEST(PagePolicyTest, ConnectionSourcesJoinTheConnectSources) {
  const EmbeddedAssetTable table(fixture_assets());
  const std::vector<std::string> sync = {"http://localhost:8787"};
  struct Case {
    std::optional<std::string> configured;
    std::vector<std::string> sources;
    std::optional<std::string> served;
  };
  // None of these policies has a script-src directive, so the table's hashes never appear in the
  // results. The upper-case case shows that a name matches in any letter case but keeps its own
  // spelling.
  const Case cases[] = {
      {std::nullopt, sync, std::nullopt},
      {"default-src 'self'; connect-src 'self' http://127.0.0.1:7340; img-src 'self'", sync,
       "default-src 'self'; connect-src 'self' http://127.0.0.1:7340 http://localhost:8787; img-src 'self'"},
      {"connect-src 'self' http://localhost:8787", sync, "connect-src 'self' http://localhost:8787"},  // never twice
      {"connect-src 'self'", {}, "connect-src 'self'"},
      {"default-src 'self'", sync, "default-src 'self'"},  // no connect-src: nothing widened
      {"img-src 'self'; CONNECT-SRC 'self'", sync, "img-src 'self'; CONNECT-SRC 'self' http://localhost:8787"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_policy(c.configured, table, "index.html", c.sources), c.served);
}

}  // namespace
}  // namespace corvane::desktop
