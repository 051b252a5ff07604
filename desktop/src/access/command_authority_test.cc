// The bridge's check of each command, with the refusal texts, and the opener's address check.
#include "access/command_authority.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

class CommandAuthorityTest : public ::testing::Test {
 protected:
  // The tests run against the application's own table, so a change to its capability or to the
  // manifests can change the grant counts expected below.
  CommandAccessTable table = *resolve_capability(build_permission_manifests(), application_capability());
};

TEST_F(CommandAuthorityTest, CommandsAllowedAndRefused) {
  const PageOrigin local{true, ""};
  const PageOrigin remote{false, "https://example.org/page"};
  struct Case {
    const char* key;
    const char* window;
    PageOrigin origin;
    std::size_t grants;  // 0 with `allowed`: an application command, outside the table
    bool allowed;
  };
  // A bare "plugin:" still counts as a plugin key and is refused because the table has no such
  // entry. A key without the prefix passes even from a remote page, since the origin is not looked
  // at for it.
  const Case cases[] = {
      {"plugin:opener|open_url", "main", local, 1, true},
      {"plugin:window|title", "main", local, 2, true},
      {"plugin:window|title", "any-later-window", local, 2, true},  // the only window pattern is "*"
      {"plugin:fs|read_text_file", "main", local, 2, true},
      {"plugin:http|fetch", "main", local, 1, true},
      {"plugin:updater|check", "main", local, 2, true},
      {"plugin:process|restart", "main", local, 2, true},
      {"plugin:log|log", "main", local, 1, true},  // passes the table; no plugin answers it
      {"plugin:window|set_title", "main", local, 0, false},
      {"plugin:window|close", "main", local, 0, false},
      {"plugin:window|set_size", "main", local, 0, false},
      {"plugin:fs|size", "main", local, 0, false},
      {"plugin:opener|open_path", "main", local, 0, false},
      {"plugin:opener|open_url", "main", remote, 0, false},  // every grant is local
      {"plugin:Opener|open_url", "main", local, 0, false},   // keys compare byte by byte
      {"plugin:opener|OPEN_URL", "main", local, 0, false},
      {"plugin:opener|open_url ", "main", local, 0, false},
      {"plugin:", "main", local, 0, false},
      {"setup_daemon_service", "main", local, 0, true},  // the application's own commands pass
      {"no_such_command", "main", remote, 0, true},
  };
  for (const Case& c : cases) {
    // The window label doubles as the web view label. That does not affect the counts, because the
    // application's grants match by window pattern and have no web view patterns.
    const auto r = authorize_command(table, c.key, {.window = c.window, .webview = c.window, .origin = c.origin});
    // Must come before the branches below: r->size() needs a value and r.error() needs a refusal,
    // and a failed ASSERT leaves the test function.
    ASSERT_EQ(r.has_value(), c.allowed) << c.key;
    if (c.allowed) {
      EXPECT_EQ(r->size(), c.grants) << c.key;
    } else {
      EXPECT_EQ(r.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST_F(CommandAuthorityTest, DeniedWinsAndGrantsMatchTheirCaller) {
  CommandAccessTable t = table;
  // The key stays in the allow list with both of its grants, and the default origin is a local
  // page, so the refusal can only come from the deny entry.
  t.denied["plugin:window|title"].push_back(t.allowed.at("plugin:window|title").front());
  EXPECT_FALSE(authorize_command(t, "plugin:window|title", {.window = "main", .webview = "main", .origin = {}}));

  // A table of two grants for one key, each limited in a different way, so that the count shows
  // which conditions took part in the match.
  CommandAccessTable narrow;
  CommandGrant local_settings;  // local pages of the settings windows
  local_settings.windows = {"settings-*"};
  CommandGrant remote_view;  // one remote site in the web view "view"
  remote_view.context = {.local = false, .remote_pattern = "https://corvane.app/*"};
  remote_view.webviews = {"view"};
  narrow.allowed["plugin:x|y"] = {local_settings, remote_view};
  struct Case {
    const char* window;
    const char* webview;
    PageOrigin origin;
    std::size_t grants;
  };
  // In the fifth row the window fits the first grant and the web view fits the second, but the
  // page is remote, so only the second counts. In the last row the web view fits the second grant
  // while the page is local, so nothing matches.
  const Case cases[] = {
      {"settings-1", "w", {true, ""}, 1},
      {"main", "w", {true, ""}, 0},
      {"main", "view", {false, "https://corvane.app/docs"}, 1},
      {"main", "view", {false, "https://elsewhere.org/"}, 0},
      {"settings-1", "view", {false, "https://corvane.app/x"}, 1},  // the local grant does not match a remote page
      {"main", "view", {true, ""}, 0},
  };
  for (const Case& c : cases) {
    const auto r =
        authorize_command(narrow, "plugin:x|y", {.window = c.window, .webview = c.webview, .origin = c.origin});
    // Folding a refusal into 0 loses nothing here: for a key beginning "plugin:",
    // authorize_command refuses instead of returning an empty list.
    EXPECT_EQ(r ? r->size() : 0, c.grants) << c.window << " " << c.webview << " " << c.origin.url;
  }
}

TEST_F(CommandAuthorityTest, OpenUrlWithinTheOpenerScope) {
  // The grants point into the fixture's table, which lives as long as the test. They name no
  // command scope, so the checks below rest on the opener's global scope alone.
  const auto grants =
      *authorize_command(table, "plugin:opener|open_url", {.window = "main", .webview = "main", .origin = {}});
  struct Case {
    const char* url;
    const char* opened;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://192.168.1.20:8080", "http://192.168.1.20:8080"},
      {"http://localhost:3000/", "http://localhost:3000/"},
      {"https://corvane.app/docs?a=1#b", "https://corvane.app/docs?a=1#b"},
      {"HTTP://192.168.1.20:8080", "http://192.168.1.20:8080"},
      {"mailto:help@corvane.app", "mailto:help@corvane.app"},
      {"tel:+15550100", "tel:+15550100"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"data:text/html,<script>", nullptr},
      {"ftp://host/", nullptr},
      {"http://", nullptr},
      {"http://user@evil.example/", nullptr},
      {"http://x/ --option", nullptr},
      {"-http://x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto r = check_open_url(table, grants, c.url);
    if (c.opened) {
      ASSERT_TRUE(r) << c.url << ": " << r.error();
      // The result is the parsed text, so the scheme given as "HTTP" is expected back in lower
      // case.
      EXPECT_EQ(*r, c.opened);
    } else {
      ASSERT_FALSE(r) << c.url;
      // The refusal repeats the address as it was passed in, not its parsed form.
      EXPECT_EQ(r.error(), "Not allowed to open url " + std::string(c.url));
    }
  }

  CommandAccessTable denying = table;
  denying.global_scopes["opener"].deny.push_back(AclValue::text_entry("url", "http://192.168.*"));
  EXPECT_FALSE(check_open_url(denying, grants, "http://192.168.1.20:8080"));
  EXPECT_TRUE(check_open_url(denying, grants, "http://10.0.0.2:8080"));
}

}  // namespace
}  // namespace corvane::desktop
