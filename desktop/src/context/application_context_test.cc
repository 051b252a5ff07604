#include "context/application_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "access/command_authority.h"
#include "assets/request_resolution.h"

namespace corvane::desktop {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t big_endian_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// The constants are what the configuration document and the icon file say, read here at test time.
TEST(ApplicationContextTest, HoldsWhatTheConfigurationDocumentAndTheIconSay) {
  auto built = build_application_context();
  ASSERT_TRUE(built) << built.error();
  const ApplicationContext& c = *built;
  const auto doc = nlohmann::json::parse(file_text(CORVANE_DESKTOP_DIR "/corvane.conf.json"));

  EXPECT_EQ(c.config.identifier, doc.at("identifier").get<std::string>());
  EXPECT_EQ(c.config.product_name, doc.at("productName").get<std::string>());
  const auto& package = doc.at("package");
  EXPECT_EQ(c.package.name, package.at("name").get<std::string>());
  EXPECT_EQ(c.package.authors, package.at("authors").get<std::string>());
  EXPECT_EQ(c.package.description, package.at("description").get<std::string>());
  EXPECT_EQ(c.package.package_name, package.at("packageName").get<std::string>());
  const auto version = parse_semver(doc.at("version").get<std::string>());
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(c.package.version, *version);
  // The development server's address, parsed, says the document's address again.
  EXPECT_EQ(c.dev_url.text(), doc.at("build").at("devUrl").get<std::string>());
  EXPECT_TRUE(c.dev_url.host && !c.dev_url.host->empty());

  const auto& windows = doc.at("app").at("windows");
  ASSERT_EQ(c.config.windows.size(), windows.size());
  EXPECT_EQ(c.config.windows.at(0).label, windows.at(0).at("label").get<std::string>());
  EXPECT_EQ(c.config.windows.at(0).url, windows.at(0).at("url").get<std::string>());

  // The icon is the 32x32 file's pixels (a PNG's width and height follow its 16-byte signature and
  // chunk header), referred to where they lie rather than copied.
  const std::string png = file_text(CORVANE_DESKTOP_DIR "/icons/32x32.png");
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(c.default_window_icon.width, big_endian_at(png, 16));
  EXPECT_EQ(c.default_window_icon.height, big_endian_at(png, 20));
  EXPECT_EQ(c.default_window_icon.rgba.size(),
            std::size_t{c.default_window_icon.width} * c.default_window_icon.height * 4);
  EXPECT_EQ(c.default_window_icon.rgba.data(), default_window_icon().rgba.data());

  // The window opens on the page shell from the assets, and the page may open a service's address.
  const auto page = resolve_request(c.assets, "/" + c.config.windows.at(0).url);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_FALSE(c.authority.manifests.empty());
  const auto grants = authorize_command(c.authority.access, "plugin:opener|open_url",
                                        {.window = c.config.windows[0].label, .webview = "main", .origin = {}});
  ASSERT_TRUE(grants);
  EXPECT_TRUE(check_open_url(c.authority.access, *grants, "http://192.168.1.20:8080"));
}

}  // namespace
}  // namespace corvane::desktop
