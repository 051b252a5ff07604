#include "context/application_context.h"

#include <gtest/gtest.h>

#include "access/command_authority.h"
#include "assets/request_resolution.h"

namespace corvane::desktop {
namespace {

TEST(ApplicationContextTest, AssemblesTheConstantParts) {
  auto built = build_application_context();
  ASSERT_TRUE(built) << built.error();
  const ApplicationContext& c = *built;
  EXPECT_EQ(c.config.identifier, "com.qvz.corvane");
  EXPECT_EQ(c.dev_url.scheme, "http");
  EXPECT_EQ(c.dev_url.host, "localhost");
  EXPECT_EQ(c.dev_url.port, 4000);
  EXPECT_EQ(c.dev_url.rest, "/");
  EXPECT_EQ(c.package.version, (SemVer{1, 1, 0, "", ""}));
  EXPECT_EQ(c.package.name, "Corvane");
  EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(c.default_window_icon.rgba.data(), default_window_icon().rgba.data());  // referred to, not copied

  // The window opens on the page shell from the assets, and the page may open a service's address.
  const auto page = resolve_request(c.assets, "/" + c.config.windows.at(0).url);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(c.authority.manifests.size(), 20u);
  const auto grants = authorize_command(c.authority.access, "plugin:opener|open_url",
                                        {.window = c.config.windows[0].label, .webview = "main", .origin = {}});
  ASSERT_TRUE(grants);
  EXPECT_TRUE(check_open_url(c.authority.access, *grants, "http://192.168.1.20:8080"));
}

}  // namespace
}  // namespace corvane::desktop
