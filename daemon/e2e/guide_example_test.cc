// The user's guide's example manifest (examples/guide/manifest.yaml) as a user applies it: its three
// archives built from examples/guide/ and served, the file applied through the file road, and each
// service doing what the guide says of it. The manifest is used as committed; only the address of
// the archives moves to this case's server.
#include <fstream>
#include <sstream>

#include "daemon/e2e/e2e_fixture.h"
#include "http_server/test_client.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kGuide = CORVANE_EXAMPLES_DIR "/guide";
constexpr std::string_view kArchiveBase = "http://127.0.0.1:7380/guide/";

// Every regular file below `dir`, as archive entries with their modes.
std::vector<testing::FixtureEntry> entries_of(const fs::path& dir) {
  std::vector<testing::FixtureEntry> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const auto perms = static_cast<int>(entry.status().permissions() & fs::perms::mask);
    entries.push_back({fs::relative(entry.path(), dir).string(), "file", testing::read_file(entry.path()), perms});
  }
  return entries;
}

// GET `target` on 127.0.0.1:`port`; status 0 when nothing answers.
RawResponse get(std::uint16_t port, const std::string& target) {
  http_server::testing::Connection c(port, 10000);
  if (!c.connected()) return {};
  c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return c.read_response(false);
}

using GuideExample = DaemonE2E;

TEST_F(GuideExample, TheGuidesManifestRunsAsItSays) {
  std::string base;
  for (const char* name : {"files", "greeter", "site"}) {
    const std::string url = serve_archive(name, entries_of(kGuide / name));
    base = url.substr(0, url.rfind('/') + 1);
  }
  std::string manifest = testing::read_file(kGuide / "manifest.yaml");
  for (std::size_t at; (at = manifest.find(kArchiveBase)) != std::string::npos;) {
    manifest.replace(at, kArchiveBase.size(), base);
  }
  const fs::path applied_file = archives_dir_ / "manifest.yaml";
  std::ofstream(applied_file) << manifest;
  fs::create_directories(home_.home() / "Public");
  std::ofstream(home_.home() / "Public" / "hello.txt") << "shared through Corvane\n";

  DaemonProcess& d = start_daemon();
  const auto set = d.request("POST", "/api/manifest/file", json{{"path", applied_file.string()}}.dump());
  ASSERT_EQ(set.status, 200) << set.body;

  for (const char* name : {"files", "greeter", "site"}) {
    EXPECT_TRUE(testing::eventually(
        [&] {
          const json s = service(name);
          return !s.is_null() && s["status"]["state"] == "Running" && s["status"]["health"]["status"] == "healthy";
        },
        std::chrono::seconds(60)))
        << name << ": " << service(name).dump();
  }

  // The host's python3 serves ~/Public on 127.0.0.1:8701, from the service's data directory.
  const RawResponse file = get(8701, "/hello.txt");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "shared through Corvane\n");
  // The script from its archive found it, and says so in its stdout.log.
  EXPECT_NE(testing::read_file(home_.service_dir("greeter") / "stdout.log").find("file server answered at"),
            std::string::npos);
  // The site's runtime configuration, its templates rendered.
  const RawResponse config = get(8703, "/config.json");
  ASSERT_EQ(config.status, 200);
  EXPECT_EQ(json::parse(config.body), (json{{"files_url", "http://127.0.0.1:8701/"}, {"platform", "linux-amd64"}}));
  // Single-page mode: a client-side route answers with the index page.
  const RawResponse route = get(8703, "/some/client/route");
  EXPECT_EQ(route.status, 200);
  EXPECT_NE(route.body.find("<title>Example site</title>"), std::string::npos);
}

}  // namespace
}  // namespace corvane::e2e
