// What the web view is answered and where it may go.
#include "shell/page_request.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "util/text.h"

#include "context/application_context.h"

namespace corvane::desktop {
namespace {

TEST(NavigationRule, OnlyTheApplicationsOwnPages) {
  const std::pair<const char*, bool> cases[] = {
      {"corvane://localhost/", true},
      {"corvane://localhost/settings?x=1#y", true},
      {"corvane://localhost", false},
      {"corvane://localhost.evil/", false},
      {"corvane://localhostx/", false},
      {"corvane://other/", false},
      {"CORVANE://localhost/", false},
      {"data:text/html,<script>1</script>", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"blob:corvane://localhost/1234", false},
      {"http://127.0.0.1:7340/", false},
      {"https://example.org/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(navigation_allowed(uri), allowed) << uri;
}

// What follows the 5 bytes of "blob:" must itself pass the navigation rule. "blob:" alone leaves
// an empty address, which fails, and a page address without the prefix is no download.
TEST(PageRequest, OnlyTheApplicationsOwnObjectAddressesAreDownloads) {
  const std::pair<std::string_view, bool> cases[] = {
      {"blob:corvane://localhost/6f1c2a7e-0000-4000-8000-000000000000", true},
      {"blob:corvane://localhost.evil/1234", false},
      {"blob:corvane://other/1234", false},
      {"blob:null/1234", false},
      {"blob:http://127.0.0.1:7340/1234", false},
      {"corvane://localhost/", false},
      {"BLOB:corvane://localhost/1234", false},
      {"blob:", false},
  };
  for (const auto& [uri, download] : cases) EXPECT_EQ(is_page_blob(uri), download) << uri;
}

TEST(PageRequest, AssetsWithTypeAndPolicy) {
  const ApplicationContext context = *build_application_context();
  const auto& csp = context.config.security.csp;
  // Must stop the test when there is no policy, since the checks below read the policy of each
  // answer.
  ASSERT_TRUE(csp.has_value());
  const PageResponse page = answer_page_request(context.assets, csp, "corvane://localhost/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  // This text identifies the page shell, whose body is then compared with the one served for a
  // route.
  EXPECT_NE(page.body.find("Loading Corvane..."), std::string::npos);
  ASSERT_TRUE(page.content_security_policy.has_value());
  EXPECT_NE(page.content_security_policy->find("frame-src 'none'"), std::string::npos);

  // A client-side route with a query reloads into the page shell.
  const PageResponse route = answer_page_request(context.assets, csp, "corvane://localhost/settings?tab=1#top");
  EXPECT_EQ(route.status, 200);
  // "/settings" is answered with the shell itself and status 200, not with a redirect or a 404.
  EXPECT_EQ(route.body, page.body);

  const PageResponse robots = answer_page_request(context.assets, csp, "corvane://localhost/robots.txt");
  EXPECT_EQ(robots.content_type, "text/plain");
  EXPECT_NE(robots.body.find("User-agent: *"), std::string::npos);
  // The policy does not depend on the type of the asset: a text file carries the same one as the
  // page.
  EXPECT_EQ(robots.content_security_policy, page.content_security_policy);

  // The page may reach only what the front end calls: the two API ports (embedded, daemon), the
  // sync service's status address when the shell gives one (that service's own port), and the
  // hosted sync API; its images come from itself or the hosted API. Nothing else on 127.0.0.1 or
  // localhost, no other https host.
  const std::vector<std::string> sync = {"http://localhost:8787"};
  const PageResponse with_sync = answer_page_request(context.assets, csp, "corvane://localhost/", sync);
  // Splits a policy into a map from directive name to its sources, so that single directives can
  // be compared. The first blank ends the name: "frame-src 'none'" becomes the key "frame-src"
  // with the value "'none'".
  auto directives_of = [](const std::string& policy) {
    std::map<std::string, std::string> directives;
    for (std::string_view directive : split(policy, ';')) {
      const std::string_view text = trim(directive);
      const std::size_t space = text.find(' ');
      directives[std::string(text.substr(0, space))] = space == std::string_view::npos ? "" : text.substr(space + 1);
    }
    return directives;
  };
  std::map<std::string, std::string> directives = directives_of(*page.content_security_policy);
  // Compared as one text, so the order of the sources matters as well as their number.
  const std::string api_sources =
      "'self' http://127.0.0.1:7340 http://127.0.0.1:7333 http://localhost:7340 http://localhost:7333 "
      "https://api.corvane.app";
  EXPECT_EQ(directives["connect-src"], api_sources);
  std::map<std::string, std::string> synced = directives_of(*with_sync.content_security_policy);
  // The extra source is appended after the configured ones.
  EXPECT_EQ(synced["connect-src"], api_sources + " http://localhost:8787");
  // With connect-src taken out of both maps, whatever is left must be equal, which shows that the
  // extra source went nowhere else.
  synced.erase("connect-src");
  directives.erase("connect-src");
  EXPECT_EQ(synced, directives) << "the sync address changed another directive";
  // Parsed again because connect-src was just erased, and the loop below has to look at that
  // directive too.
  directives = directives_of(*page.content_security_policy);
  EXPECT_EQ(directives["img-src"], "'self' data: https://api.corvane.app");
  EXPECT_EQ(directives["default-src"], "'self'");
  for (const auto& [name, sources] : directives) {
    for (std::string_view source : split(sources, ' ')) {
      EXPECT_NE(source, "https:") << name;
      EXPECT_NE(source, "http://127.0.0.1:*") << name;
      EXPECT_NE(source, "*") << name;
    }
  }

  // Both addresses fail the prefix test, so the table is not searched for them, even for the path
  // "/index.html". The 404 still carries the same policy as the page.
  for (const char* foreign : {"corvane://other/", "corvane://localhost.evil/index.html"}) {
    const PageResponse refused = answer_page_request(context.assets, csp, foreign);
    EXPECT_EQ(refused.status, 404) << foreign;
    EXPECT_EQ(refused.body, "Not Found");
    EXPECT_EQ(refused.content_security_policy, page.content_security_policy);
  }
}

}  // namespace
}  // namespace corvane::desktop
