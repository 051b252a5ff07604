// The configuration record as built from desktop/corvane.conf.json, the default window icon, the
// update feed's address and the per-user directories.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>

#include "config/app_config.h"
#include "config/app_dirs.h"
#include "config/icon.h"
#include "config/update_endpoint.h"
#include "testing/scoped_env.h"

namespace corvane::desktop {
namespace {

// Pins the generated values, so a change to the window in the configuration document needs the
// same change here.
TEST(AppConfigTest, IdentityAndTheOneWindow) {
  const AppConfig c = generated_app_config();
  EXPECT_EQ(c.product_name, "Corvane");
  EXPECT_EQ(c.version, "1.1.0");
  EXPECT_EQ(c.identifier, "com.qvz.corvane");
  // Asserted rather than expected, since windows[0] is read next.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Corvane");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 1000);
  EXPECT_EQ(w.min_height, 700);
  EXPECT_TRUE(w.center);
  // Left at the shell's defaults: a resizable, maximizable, decorated, visible, focused window.
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.visible && w.focus);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.incognito);
}

// Checks the restrictive settings together: a policy without eval, no extra capabilities, and no
// disk access through the asset protocol.
TEST(AppConfigTest, SecurityBuildAndBundle) {
  const AppConfig c = generated_app_config();
  // The page gets a content security policy that allows only the application's own scripts.
  ASSERT_TRUE(c.security.csp);
  EXPECT_NE(c.security.csp->find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(c.security.csp->find("unsafe-eval"), std::string::npos);
  EXPECT_FALSE(c.security.dev_csp);
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty());
  EXPECT_FALSE(c.security.freeze_prototype || c.security.dangerous_disable_asset_csp_modification);
  // linux_app_id is an optional, so this checks that it is unset.
  EXPECT_FALSE(c.macos_private_api || c.with_global_api || c.linux_app_id);
  EXPECT_EQ(c.build.dev_url, "http://localhost:4000/");
  EXPECT_TRUE(c.bundle.active);
  EXPECT_EQ(c.bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                     "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.bundle.external_bin, std::vector<std::string>{"binaries/corvane"});
}

// Checks the feed template and its expansion, then decodes the public key far enough to see that
// it has the two-line layout of a key file.
TEST(AppConfigTest, UpdaterFeedAndKey) {
  const AppConfig c = generated_app_config();
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  const std::string& endpoint = c.updater.endpoints[0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/corvaneapp/desktop/{{target}}_{{arch}}/latest.json")) << endpoint;
  const std::string host = endpoint.substr(8, endpoint.find('/', 8) - 8);
  EXPECT_EQ(expand_update_endpoint(endpoint, "linux", "x86_64"),
            "https://" + host + "/corvaneapp/desktop/linux_x86_64/latest.json");
  // The default arguments follow the architecture of the build, so the expected text is made from
  // the same constants and holds on ARM too.
  EXPECT_EQ(expand_update_endpoint(endpoint), "https://" + host + "/corvaneapp/desktop/" + std::string(kUpdateTarget) +
                                                  "_" + std::string(kUpdateArch) + "/latest.json");

  // The key: 152 characters of Base64 of a minisign public-key file.
  const std::string& key = c.updater.pubkey;
  // The length is a multiple of four, as EVP_DecodeBlock requires; 152 characters decode to 114
  // bytes, so a buffer of the encoded size is large enough.
  ASSERT_EQ(key.size(), 152u);
  std::string file(key.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(file.data()),
                                reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  // EVP_DecodeBlock returns -1 for malformed input, which must not reach the resize.
  ASSERT_GT(n, 0);
  // EVP_DecodeBlock counts padding as decoded zero bytes: it returns 114 even when the text ends
  // with "==" and only 112 bytes are real. Without the subtraction those zeros would follow the
  // final line break and fail the last check.
  file.resize(static_cast<std::size_t>(n) - (key.ends_with("==") ? 2 : key.ends_with("=") ? 1 : 0));
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  // Without a line break, npos + 1 wraps to 0 and the whole file is taken as the line, which then
  // fails the "RW" check.
  const std::string line = file.substr(file.find('\n') + 1);
  EXPECT_TRUE(line.starts_with("RW")) << line;  // Base64 of "Ed", the signature algorithm
  EXPECT_TRUE(line.ends_with("\n"));
}

TEST(AppConfigTest, PackageTexts) {
  const PackageText p = generated_package_text();
  EXPECT_EQ(p.name, "Corvane");
  EXPECT_EQ(p.version, "1.1.0");
  EXPECT_EQ(p.authors, "you");
  EXPECT_EQ(p.package_name, "app");
  // The wording of the description is left free; it only has to be there.
  EXPECT_FALSE(p.description.empty());
}

TEST(DefaultWindowIconTest, ThirtyTwoSquareRgbaWithTransparentCorners) {
  const RgbaImage icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 * 32 pixels of 4 bytes each; the lambda below indexes without a bounds check and relies on
  // this size.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Alpha is the fourth byte of a pixel: (16, 2) is pixel 2 * 32 + 16 = 80, so its alpha lies at
  // byte 323.
  const auto alpha = [&](int x, int y) { return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
  for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  // The square is opaque inside its curved corners, and the spiral is bluer than the square.
  EXPECT_EQ(alpha(16, 2), 255);
  int blue = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // Counts fully opaque pixels with strong blue and little red, which skips half-transparent
    // edge pixels.
    if (icon.rgba[i + 3] == 255 && icon.rgba[i + 2] > 200 && icon.rgba[i] < 100) ++blue;
  }
  // A loose lower bound, so that small changes to the drawing do not break the test.
  EXPECT_GT(blue, 20);
}

using testing::ScopedEnv;

// Runs app_dirs under three environments: no XDG variables, absolute ones, and relative ones that
// must give the same result as none.
TEST(AppDirsTest, XdgDirectoriesJoinedWithTheIdentifier) {
  struct Case {
    const char* config_home;
    const char* data_home;
    const char* cache_home;
    const char* config;
    const char* data;
    const char* cache;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "/home/u/.config/id", "/home/u/.local/share/id", "/home/u/.cache/id"},
      {"/x/conf", "/x/data", "/x/cache", "/x/conf/id", "/x/data/id", "/x/cache/id"},
      // A relative XDG variable does not count.
      {"conf", "data", "cache", "/home/u/.config/id", "/home/u/.local/share/id", "/home/u/.cache/id"},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so that no row builds on the settings of the one before.
    ScopedEnv env;
    env.set("HOME", "/home/u");
    env.set("XDG_CONFIG_HOME", c.config_home);
    env.set("XDG_DATA_HOME", c.data_home);
    env.set("XDG_CACHE_HOME", c.cache_home);
    const auto dirs = app_dirs("id");
    ASSERT_TRUE(dirs);
    EXPECT_EQ(dirs->config, c.config);
    EXPECT_EQ(dirs->data, c.data);
    // Data and local data are the same directory, and the log directory lies inside it.
    EXPECT_EQ(dirs->local_data, c.data);
    EXPECT_EQ(dirs->cache, c.cache);
    EXPECT_EQ(dirs->log, std::string(c.data) + "/logs");
  }
}

}  // namespace
}  // namespace corvane::desktop
