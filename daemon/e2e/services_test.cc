// Services driven through the daemon's API: a service's life from the manifest to its stop, the
// restart policy of an unhealthy service, and archives and manifests that are refused.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using DaemonServices = DaemonE2E;
using nlohmann::json;

const std::string kStarter = "echo started\n" + kSleeper;

// Every path below `root`, walked while the daemon may still create and remove its temporaries there:
// an entry that vanishes between its listing and its visit is passed over; any other failure to
// list a directory fails the test, so nothing below stays unseen.
std::vector<std::filesystem::path> paths_below(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found, pending{root};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      found.push_back(it->path());
      std::error_code gone;  // a vanished entry has no type, so it is not walked into
      if (it->symlink_status(gone).type() == fs::file_type::directory) pending.push_back(it->path());
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
      ADD_FAILURE() << "cannot list " << dir << ": " << ec.message();
  }
  return found;
}

std::uint32_t pid_of(const json& service) {
  const json& pid = service["status"]["pid"];
  return pid.is_number() ? pid.get<std::uint32_t>() : 0;
}

TEST_F(DaemonServices, AServiceLivesFromManifestToStop) {
  DaemonProcess& d = start_daemon();
  auto applied = apply("v1", {{"life", binary_service(serve_script("life", kStarter))}});
  ASSERT_EQ(applied.status, 201) << applied.body;
  ASSERT_TRUE(eventually_state("life", "Running"));
  const std::uint32_t first = pid_of(service("life"));
  EXPECT_EQ(home_.processes_of("life"), std::vector<pid_t>{static_cast<pid_t>(first)});
  EXPECT_TRUE(testing::eventually([&] {
    return testing::read_file(home_.service_dir("life") / "stdout.log").find("started") != std::string::npos;
  }));

  // Stopped on request: the loop leaves it stopped.
  EXPECT_EQ(d.request("POST", "/api/services/life/stop").status, 204);
  EXPECT_EQ(state_of("life"), "Stopped");
  EXPECT_TRUE(home_.processes_of("life").empty());
  std::this_thread::sleep_for(std::chrono::seconds(2));  // four passes
  EXPECT_EQ(state_of("life"), "Stopped");
  EXPECT_TRUE(home_.processes_of("life").empty());

  EXPECT_EQ(d.request("POST", "/api/services/life/start").status, 204);
  ASSERT_TRUE(eventually_state("life", "Running"));
  const std::uint32_t second = pid_of(service("life"));
  EXPECT_NE(second, first);
  EXPECT_EQ(home_.processes_of("life").size(), 1u);

  // The daemon's stop stops the service too.
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait_exit(), 0);
  EXPECT_TRUE(home_.processes_of("life").empty());
}

TEST_F(DaemonServices, AServiceLeftOutOfTheNextManifestIsStopped) {
  start_daemon();
  const std::string url = serve_script("sleeper", kSleeper);
  ASSERT_EQ(apply("v1", {{"a", binary_service(url)}, {"b", binary_service(url)}}).status, 201);
  ASSERT_TRUE(eventually_state("a", "Running") && eventually_state("b", "Running"));
  const std::uint32_t kept = pid_of(service("a"));
  ASSERT_EQ(apply("v2", {{"a", binary_service(url)}}).status, 201);
  EXPECT_TRUE(testing::eventually([&] { return home_.processes_of("b").empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(testing::eventually([&] { return daemon().request("GET", "/api/services/b").status == 404; }));
  EXPECT_EQ(pid_of(service("a")), kept);
}

// An instance that stays alive but fails its check is restarted as its policy allows: "limited"
// up to its limit, "never" not at all.
TEST_F(DaemonServices, AnUnhealthyServiceIsRestartedAsItsPolicyAllows) {
  start_daemon();
  const std::string url = serve_script("sick", kSleeper);
  const json failing = {{"method", "exec"}, {"command", {"false"}}, {"interval", "500ms"}};
  auto sick = [&](json restart) { return binary_service(url, {{"health_check", failing}, {"restart", restart}}); };
  ASSERT_EQ(apply("v1", {{"limited",
                          sick({{"mode", "limited"}, {"attempts", 2}, {"delay", "100ms"}, {"max_delay", "200ms"}})},
                         {"never", sick({{"mode", "never"}})}})
                .status,
            201);
  ASSERT_TRUE(eventually_state("never", "Running"));
  const std::uint32_t never_pid = pid_of(service("never"));

  EXPECT_TRUE(testing::eventually([&] { return service("limited")["status"]["restart"]["count"] == 2; },
                                  std::chrono::seconds(60)));
  ASSERT_TRUE(eventually_state("limited", "Running"));
  const std::uint32_t last = pid_of(service("limited"));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // checks keep failing; no third restart
  const json limited = service("limited");
  EXPECT_EQ(limited["status"]["restart"]["count"], 2);
  EXPECT_EQ(pid_of(limited), last);
  EXPECT_EQ(home_.processes_of("limited").size(), 1u);

  const json never = service("never");
  EXPECT_EQ(never["status"]["health"]["status"], "unhealthy");
  EXPECT_EQ(never["status"]["restart"]["count"], 0);
  EXPECT_EQ(pid_of(never), never_pid);
}

// Archives whose entries would leave their tree: a tar entry that climbs is dropped and the rest
// runs; a zip entry that climbs, a link out of the tree or a hard link to a file outside refuses
// the archive, and the service never runs. Nothing is written outside, and the daemon keeps
// serving the others.
TEST_F(DaemonServices, HostileArchivesWriteNothingOutsideTheirTree) {
  start_daemon();
  const testing::FixtureEntry script{"run.sh", "file", "#!/bin/sh\n" + kSleeper, 0755};
  const std::string tar_slip = serve_archive("tar-slip", {script, {"../../../../escaped.txt", "file", "outside"}});
  const std::string zip_slip =
      serve_archive("zip-slip", {script, {"../../../../escaped.txt", "file", "outside"}}, "zip");
  const std::string link = serve_archive("link", {{"run.sh", "symlink", "/bin/sh"}});
  const std::string hard = serve_archive("hard", {script, {"passwd", "hardlink", "/etc/passwd"}});
  ASSERT_EQ(apply("v1", {{"tar-slip", binary_service(tar_slip)},
                         {"zip-slip", binary_service(zip_slip)},
                         {"link", binary_service(link)},
                         {"hard", binary_service(hard)}})
                .status,
            201);
  ASSERT_TRUE(eventually_state("tar-slip", "Running"));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // several passes of trying
  // The API shows such a service as not running; the reason is in the daemon's log.
  const std::pair<std::string, std::string> refused[] = {
      {"zip-slip", "Failed to extract zip: entry name '../../../../escaped.txt' leaves the destination"},
      {"link", "Failed to extract tar.gz: symbolic link 'run.sh' points outside the destination"},
      {"hard", "Failed to extract tar.gz: hard link 'passwd' names no regular file inside the destination"}};
  for (const auto& [name, why] : refused) {
    SCOPED_TRACE(name);
    EXPECT_NE(state_of(name), "Running");
    EXPECT_EQ(daemon().request("POST", "/api/services/" + name + "/start").status, 422);
    EXPECT_TRUE(home_.processes_of(name).empty());
    EXPECT_NE(read_log().find("Extraction failed for service '" + name + "': " + why), std::string::npos);
  }
  // The daemon still retries the refused archives, so the walk meets temporaries that come and go.
  const std::vector<std::filesystem::path> paths = paths_below(home_.xdg_cache().parent_path());
  for (const auto& path : paths) EXPECT_NE(path.filename(), "escaped.txt") << path;
  EXPECT_TRUE(std::ranges::any_of(paths, [&](const std::filesystem::path& p) {
    return p.filename() == "run.sh" && p.string().find("tar-slip") != std::string::npos;
  })) << "the walk reaches the running service's unpacked program";
  EXPECT_EQ(state_of("tar-slip"), "Running");
}

TEST_F(DaemonServices, AManifestThatWouldEscapeItsDirectoriesIsRefusedWhole) {
  start_daemon();
  const std::string url = serve_script("sleeper", kSleeper);
  for (const char* name : {"..", "a/b", "."}) {
    SCOPED_TRACE(name);
    auto refused = apply("bad", {{name, binary_service(url)}, {"fine", binary_service(url)}});
    EXPECT_EQ(refused.status, 400) << refused.body;
  }
  EXPECT_EQ(daemon().request("GET", "/api/manifest").status, 404);
  EXPECT_EQ(daemon().request("GET", "/api/services/fine").status, 404);
}

}  // namespace
}  // namespace corvane::e2e
