#include "orchestrator/manifest_intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <string>
#include <vector>

#include "orchestrator/intake_test_util.h"
#include "orchestrator/sqlite.h"
#include "reconciler/controller/test_http_server.h"
#include "testing/eventually.h"
#include "reconciler/loop/log_target.h"
#include "util/log.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing_util;

constexpr const char* kManifestTarget = "corvane::manifest::manifest";

const std::string kApi = binary_service("api", R"({"IP":"{{HostLanIp}}","KEY":"{{HostTransientSecret}}"})",
                                        R"(["--name={{ServiceName}}"])", R"(,"name":"Api Server")");

TEST(ManifestIntake, JsonBodyIsRenderedValidatedStoredAndThenRun) {
  IntakeRig rig;
  log::CaptureSink capture;
  auto applied = rig.run(rig.intake->set_manifest(body(manifest_text("1", kApi))));
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();

  // The caller gets the history copy: resolved, not rendered, without a time applied.
  EXPECT_EQ(applied->applied_at, std::nullopt);
  EXPECT_EQ(applied->services.at("api").config.binary()->env.at("IP"), "{{HostLanIp}}");
  EXPECT_EQ(applied->services.at("api").label, "Api");
  // The history holds the same copy with its time applied.
  const auto history = rig.history();
  ASSERT_EQ(history.size(), 1u);
  Manifest stored = history[0];
  ASSERT_TRUE(stored.applied_at.has_value());
  stored.applied_at.reset();
  EXPECT_EQ(stored, *applied);
  // What runs is rendered with this moment's values, and goes by key.
  ASSERT_EQ(rig.sink->count(), 1u);
  const Service& api = rig.sink->last()->services.at("api");
  EXPECT_EQ(api.name, "api");
  EXPECT_EQ(api.config.binary()->env.at("IP"), "192.0.2.7");
  EXPECT_EQ(api.config.binary()->env.at("KEY"), rig.secret->value());
  EXPECT_EQ(api.config.binary()->args, std::vector<std::string>{"--name=api"});
  EXPECT_EQ(rig.sink->newest_in_history(), std::vector<std::string>{"1"});
  EXPECT_TRUE(capture.contains(log::Level::Info, kReconcilerTarget, "Setting new manifest with 1 services"));
  EXPECT_FALSE(capture.contains_text(rig.secret->value()));
  // The address rendered with is what the LAN IP monitor compares with first.
  EXPECT_EQ(rig.last_lan_ip->get(), "192.0.2.7");

  // A manifest without services is accepted.
  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("2", "")))));
  EXPECT_TRUE(capture.contains(log::Level::Info, kReconcilerTarget, "Setting new manifest with 0 services"));
}

TEST(ManifestIntake, RefusedManifestsChangeNothing) {
  IntakeRig rig;
  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("good", kApi)))));
  const auto before = rig.history();
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string a_needs_b = binary_service("a", "{}", "[]", R"(,"depends_on":["b"])");
  const Case cases[] = {
      {manifest_text("1", a_needs_b + "," + binary_service("b", "{}", "[]", R"(,"depends_on":["a"])")),
       "Manifest error: Circular dependency detected: b -> a"},
      {manifest_text("1", a_needs_b), "Manifest error: Service 'a' depends on 'b' which does not exist in manifest"},
      {manifest_text("1", binary_service("../x")), "Manifest error: Service key '../x' is not a valid name"},
      {manifest_text("1", R"("p":{"label":"","source":"s","type":"binary","binary":"b","port":0})"),
       "Manifest error: Service 'p' has invalid port: 0 (port 0 is not allowed)"},
      {manifest_text("", ""), "Manifest error: Manifest version cannot be empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(rig.run(rig.intake->set_manifest(body(c.text)))), c.error) << c.text;
  }
  // A template that does not render.
  const auto bad_template =
      rig.run(rig.intake->set_manifest(body(manifest_text("t", binary_service("a", "{}", R"(["{{x"])")))));
  EXPECT_TRUE(error_text(bad_template).starts_with("Template error: Failed to render args[0]: "))
      << error_text(bad_template);
  EXPECT_EQ(rig.sink->count(), 1u);
  EXPECT_EQ(rig.history(), before);
}

TEST(ManifestIntake, AHistoryThatRefusesTheManifestKeepsTheOldOneRunning) {
  IntakeRig rig;
  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("1", kApi)))));
  {
    auto db = sqlite::Database::open(rig.dir.path() / "data" / "corvane.db", 1000);
    ASSERT_TRUE(db->exec("DROP TABLE kv").has_value());
  }
  EXPECT_EQ(error_text(rig.run(rig.intake->set_manifest(body(manifest_text("2", kApi))))),
            "State error: Failed to scan manifests: no such table: kv");
  ASSERT_EQ(rig.sink->count(), 1u);
  EXPECT_EQ(rig.sink->last()->version, "1");
}

TEST(ManifestIntake, FallbacksAndStoredOverrides) {
  IntakeRig rig(std::nullopt);
  log::CaptureSink capture;
  ServiceOverrides overrides;
  overrides.services["api"].env = {{"EXTRA", "{{HostLanIp}}"}};
  ASSERT_TRUE(rig.store->set_service_overrides(overrides));
  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("1", kApi)))));
  const auto& env = rig.sink->last()->services.at("api").config.binary()->env;
  EXPECT_EQ(env.at("IP"), "127.0.0.1");
  EXPECT_EQ(env.at("EXTRA"), "127.0.0.1");  // overrides come before the templates
  // The history keeps neither the overrides nor rendered values.
  EXPECT_EQ(rig.history()[0].services.at("api").config.binary()->env.count("EXTRA"), 0u);
  const auto warns = std::ranges::count_if(capture.events(), [](const log::Event& e) {
    return e.message == "Failed to detect LAN IP, using 127.0.0.1 as fallback" && e.level == log::Level::Warn &&
           e.target == "corvane::orchestrator::manifest";
  });
  EXPECT_EQ(warns, 1);

  // Overrides that no longer decode are left out, silently.
  {
    auto db = sqlite::Database::open(rig.dir.path() / "data" / "corvane.db", 1000);
    auto stmt = db->prepare("UPDATE kv SET value = '{\"api\":5}' WHERE key = 'service_overrides'");
    ASSERT_TRUE(stmt->step().has_value());
  }
  capture.clear();
  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("2", kApi)))));
  EXPECT_EQ(rig.sink->last()->services.at("api").config.binary()->env.count("EXTRA"), 0u);
  EXPECT_FALSE(capture.contains_text("overrides"));
}

TEST(ManifestIntake, FileRoadRecordsThePathAndRefusesBadFiles) {
  IntakeRig rig;
  log::CaptureSink capture;
  const auto yaml = rig.dir / "m.yaml";
  testing::write_file(yaml,
                      "version: '3'\nsource: elsewhere\nservices:\n  api:\n    label: ''\n    source: s\n"
                      "    type: binary\n    binary: b\n    env:\n      IP: '{{HostLanIp}}'\n");
  auto applied = rig.run(rig.intake->set_manifest_from_file(yaml.string()));
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(applied->source, yaml.string());
  EXPECT_EQ(rig.history()[0].source, yaml.string());
  EXPECT_EQ(rig.sink->last()->services.at("api").config.binary()->env.at("IP"), "192.0.2.7");
  EXPECT_TRUE(capture.contains(log::Level::Info, kManifestTarget, "Loading manifest from file: " + yaml.string()));

  testing::write_file(rig.dir / "big.json", std::string(ManifestIntake::kMaxManifestBytes + 1, ' '));
  testing::write_file(rig.dir / "latin1.json", "{\"version\":\"caf\xe9\",\"services\":{}}");
  testing::write_file(rig.dir / "junk.txt", "{ [ : }");
  // A FIFO with no writer would block an ordinary open (and a read) for ever.
  ASSERT_EQ(::mkfifo((rig.dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const std::string dir = rig.dir.path().string();
  const Case cases[] = {
      {rig.dir / "missing.yaml",
       "File system error at '" + dir + "/missing.yaml': Failed to read manifest file: No such file or directory"},
      {rig.dir.path(), "File system error at '" + dir + "': Failed to read manifest file: Is a directory"},
      {rig.dir / "fifo", "File system error at '" + dir + "/fifo': Failed to read manifest file: not a regular file"},
      {"/dev/zero", "File system error at '/dev/zero': Failed to read manifest file: not a regular file"},
      {rig.dir / "big.json",
       "File system error at '" + dir + "/big.json': Failed to read manifest file: file is larger than 10485760 bytes"},
      {rig.dir / "latin1.json",
       "File system error at '" + dir + "/latin1.json': Failed to read manifest file: file is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(rig.run(rig.intake->set_manifest_from_file(c.path.string()))), c.error);
  }
  const auto junk = rig.run(rig.intake->set_manifest_from_file((rig.dir / "junk.txt").string()));
  EXPECT_TRUE(error_text(junk).starts_with("Manifest error: Failed to parse as JSON or YAML: ")) << error_text(junk);
  EXPECT_EQ(rig.sink->count(), 1u);
  EXPECT_EQ(rig.history().size(), 1u);
}

// A file named by a caller may be anything: what it holds never comes back in the error.
TEST(ManifestIntake, ParseErrorsOfAFileShowNoneOfItsContent) {
  IntakeRig rig;
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n",
       "Manifest error: Failed to parse as JSON or YAML: invalid type: string, expected struct Manifest at line 1 "
       "column 1"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
       "-----END OPENSSH PRIVATE KEY-----\n",
       "Manifest error: Failed to parse as JSON or YAML: invalid type: string, expected struct Manifest at line 1 "
       "column 1"},
      {"version: '1'\nservices:\n  api:\n    label: ''\n    source: s\n    type: b3BlbnNzaC1rZXktdjEAAAAA\n",
       "Manifest error: Failed to parse as JSON or YAML: services.api.type: unknown variant, expected `binary` or "
       "`static` at line 6 column 11"},
  };
  for (const Case& c : cases) {
    testing::write_file(rig.dir / "secret", c.content);
    EXPECT_EQ(error_text(rig.run(rig.intake->set_manifest_from_file((rig.dir / "secret").string()))), c.error);
  }
  EXPECT_EQ(rig.sink->count(), 0u);
}

class UrlIntake : public ::testing::Test {
 protected:
  IntakeRig rig;
  testing::TestHttpServer server;
};

TEST_F(UrlIntake, FetchesParsesAndRecordsTheUrlAsGiven) {
  log::CaptureSink capture;
  server.set("/m.json?token=abc", {200, "OK", {}, manifest_text("7", kApi)});
  const std::string shown = server.url("/m.json");
  const std::string url = "http://user:pw@" + shown.substr(7) + "?token=abc";
  auto applied = rig.run(rig.intake->set_manifest_from_url(url));
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(applied->source, url);
  EXPECT_EQ(rig.sink->last()->version, "7");
  EXPECT_EQ(rig.history()[0].source, url);
  EXPECT_TRUE(
      capture.contains(log::Level::Info, kManifestTarget, "Loading manifest from URL: " + shown + " (timeout: 3s)"));
  EXPECT_FALSE(capture.contains_text("pw@"));
  EXPECT_FALSE(capture.contains_text("token"));
}

TEST_F(UrlIntake, BadAddressesAndAnswersFailCleanly) {
  const std::string secret_body = "SECRET-BODY " + std::string(100, 'x');
  server.set("/missing", {404, "Not Found", {}, secret_body});
  server.set("/to-file", {302, "Found", {{"Location", "file:///etc/passwd"}}, ""});
  server.set("/huge", {200, "OK", {}, std::string(50 * 1024 * 1024, 'v')});
  server.set("/not-a-manifest", {200, "OK", {}, "SECRET-BODY: [unclosed"});
  server.set("/a-string", {200, "OK", {}, secret_body});
  log::CaptureSink capture;
  struct Case {
    std::string url;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/m.json", "Configuration error: URL must start with http:// or https://"},
      {"HTTP://127.0.0.1/m.json", "Configuration error: URL must start with http:// or https://"},
      {"localhost/m.json", "Configuration error: URL must start with http:// or https://"},
      {server.url("/missing"), "Network error: HTTP 404 Not Found from '" + server.url("/missing") + "'"},
      {server.url("/to-file"), "Network error: Failed to download from '" + server.url("/to-file") + "': "},
      {server.url("/huge"), "Network error: Failed to read response from '" + server.url("/huge") +
                                "': response body exceeds 10485760 bytes"},
      {server.url("/not-a-manifest"), "Manifest error: Failed to parse as JSON or YAML: "},
      {server.url("/a-string"), "Manifest error: Failed to parse as JSON or YAML: invalid type: string, expected"},
  };
  for (const Case& c : cases) {
    const std::string error = error_text(rig.run(rig.intake->set_manifest_from_url(c.url)));
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << c.url << "\n" << error;
    EXPECT_EQ(error.find("SECRET-BODY"), std::string::npos) << error;
  }
  // The scheme is refused before anything is fetched, after the INFO line.
  EXPECT_TRUE(capture.contains(log::Level::Info, kManifestTarget,
                               "Loading manifest from URL: ftp://127.0.0.1/m.json (timeout: 3s)"));
  EXPECT_EQ(server.requests(), 5);
  EXPECT_EQ(rig.sink->count(), 0u);
  EXPECT_TRUE(rig.history().empty());
}

TEST_F(UrlIntake, AServerThatNeverAnswersTimesOutAfterThreeSeconds) {
  server.set("/slow", {200, "OK", {}, manifest_text("1", ""), 10s});
  const auto started = std::chrono::steady_clock::now();
  const std::string error = error_text(rig.run(rig.intake->set_manifest_from_url(server.url("/slow"))));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(error.starts_with("Network error: Failed to download from '" + server.url("/slow") + "': ")) << error;
  EXPECT_EQ(rig.sink->count(), 0u);
}

TEST_F(UrlIntake, ASlowSourceHoldsUpNoOtherRoad) {
  server.set("/slow", {200, "OK", {}, manifest_text("slow", ""), 10s});
  std::atomic<bool> url_done = false;
  boost::asio::co_spawn(rig.runtime.executor(), rig.intake->set_manifest_from_url(server.url("/slow")),
                        [&](std::exception_ptr, Result<Manifest>) { url_done = true; });
  ASSERT_TRUE(testing::eventually([&] { return server.requests() == 1; }));
  // The fetch waits for its 3 s limit; a manifest set meanwhile does not wait for it.
  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("body", "")))));
  EXPECT_FALSE(url_done.load());
  EXPECT_EQ(rig.sink->last()->version, "body");
  EXPECT_TRUE(testing::eventually([&] { return url_done.load(); }));
  EXPECT_EQ(rig.sink->count(), 1u);
}

TEST(ManifestIntake, ConcurrentSetsLeaveTheHistoryAndTheRunningManifestEqual) {
  IntakeRig rig;
  const int n = 12;
  async::testing::run_many(rig.runtime.executor(), n, [&](int i) -> boost::asio::awaitable<void> {
    auto r = co_await rig.intake->set_manifest(body(manifest_text("v" + std::to_string(i), kApi)));
    EXPECT_TRUE(r.has_value());
  });
  ASSERT_EQ(rig.sink->count(), static_cast<std::size_t>(n));
  // Every swap came right after its own append: what ran was always the newest history entry.
  const auto manifests = rig.sink->manifests();
  const auto newest = rig.sink->newest_in_history();
  for (int i = 0; i < n; ++i) EXPECT_EQ(manifests[i]->version, newest[i]);
  EXPECT_EQ(rig.history().front().version, rig.sink->last()->version);
  EXPECT_EQ(rig.history().size(), Store::kHistoryLimit);
}

TEST(ManifestIntake, ReapplyingRendersTheNewestEntryWithTodaysValues) {
  IntakeRig rig;
  bool called = false;
  auto nothing = rig.run(rig.intake->reapply_latest([&](const Manifest&) { called = true; }));
  EXPECT_FALSE(nothing.has_value());
  EXPECT_FALSE(called);

  ASSERT_TRUE(rig.run(rig.intake->set_manifest(body(manifest_text("1", kApi)))));
  const Manifest first = rig.history()[0];
  rig.fake_ip->set("192.0.2.99");
  ServiceOverrides overrides;
  overrides.services["api"].args = {"--extra"};
  ASSERT_TRUE(rig.store->set_service_overrides(overrides));
  auto again = rig.run(rig.intake->reapply_latest([&](const Manifest& m) {
    called = true;
    EXPECT_EQ(m, first);
  }));
  EXPECT_TRUE(called);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->applied_at, first.applied_at);  // the entry as it was stored
  const auto& binary = *rig.sink->last()->services.at("api").config.binary();
  EXPECT_EQ(binary.env.at("IP"), "192.0.2.99");
  EXPECT_EQ(binary.args, (std::vector<std::string>{"--name=api", "--extra"}));
  // Stored again: identical but for its later time applied.
  const auto history = rig.history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_GT(*history[0].applied_at, *first.applied_at);
  Manifest a = history[0], b = first;
  a.applied_at.reset();
  b.applied_at.reset();
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace corvane
