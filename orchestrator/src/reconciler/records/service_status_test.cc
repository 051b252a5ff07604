/*
 * Checks the status builders, the JSON writers, the log entry writer, the service counts and the
 * time of the next pass. Most JSON is compared as exact text, so key order, nulls and time
 * precision are all part of what is tested. The count tests use a fixture whose callbacks decide
 * by service name, so a test sets its scene by choosing names.
 */
#include "reconciler/records/service_status.h"

#include <gtest/gtest.h>

#include "reconciler/records/log_entry.h"
#include "reconciler/records/reconciler_status.h"
#include "reconciler/records/record_json.h"
#include "reconciler/records/test_markers.h"

namespace corvane {
namespace {

using testing::at;
using testing::binary_marker;
using testing::static_marker;

// The JSON of untouched health and restart records, shared by the tests that expect defaults. It
// has no closing brace for the status object, so each user adds its own.
constexpr const char kDefaultHealthAndRestart[] =
    R"("health":{"status":"unknown","consecutive_failures":0,"last_check":null,"next_check":null},)"
    R"("restart":{"count":0,"last_restart":null,"next_eligible":null,"consecutive_failures":0})";

TEST(ServiceStatusTest, StatesHaveTheirCapitalisedWords) {
  const std::pair<ServiceState, const char*> words[] = {
      {ServiceState::Stopped, "Stopped"},   {ServiceState::Downloading, "Downloading"},
      {ServiceState::Starting, "Starting"}, {ServiceState::Running, "Running"},
      {ServiceState::Stopping, "Stopping"}, {ServiceState::Failed, "Failed"}};
  for (auto [state, word] : words) EXPECT_EQ(to_string(state), word);
}

TEST(ServiceStatusTest, FromMarkerAndFromProcessInfo) {
  InstanceMarker web = binary_marker("web");
  ServiceStatus s = ServiceStatus::from_marker(web);
  EXPECT_EQ(s.state, ServiceState::Running);
  EXPECT_EQ(s.pid, 4242u);
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.started_at, web.process->started_at);
  EXPECT_EQ(s.health, web.health);
  EXPECT_EQ(s.stdout_path, web.process->stdout_path);
  // Fractions of a second keep their precision: six digits for the start time, three for the
  // health checks, and none for the whole seconds further down. The status_reason key appears
  // because this marker's health is unhealthy.
  EXPECT_EQ(write_status_json(s).value(),
            R"({"state":"Running","pid":4242,"port":8080,"started_at":"2026-01-02T03:04:05.123456Z",)"
            R"("stopped_at":null,"error_message":null,"health":{"status":"unhealthy","status_reason":)"
            R"("Request timed out","consecutive_failures":2,"last_check":"2026-01-02T03:05:15.500Z",)"
            R"("next_check":"2026-01-02T03:05:25.500Z"},"restart":{"count":0,"last_restart":null,)"
            R"("next_eligible":null,"consecutive_failures":0},"stdout_path":"/data/services/web/stdout.log",)"
            R"("stderr_path":"/data/services/web/stderr.log"})");
  // With no static record to fall back on, a process without a port leaves the status without one.
  web.process->port.reset();
  EXPECT_FALSE(ServiceStatus::from_marker(web).port);

  // A static marker has no process, so the pid is null, the start time is the mount time, and both
  // log path keys are missing from the text.
  ServiceStatus site = ServiceStatus::from_marker(static_marker("site"));
  EXPECT_FALSE(site.pid);
  EXPECT_EQ(site.port, 3000);
  EXPECT_EQ(site.started_at, at("2026-01-02T03:04:05Z"));
  EXPECT_EQ(write_status_json(site).value(),
            std::string(R"({"state":"Running","pid":null,"port":3000,"started_at":"2026-01-02T03:04:05Z",)"
                        R"("stopped_at":null,"error_message":null,)") +
                kDefaultHealthAndRestart + "}");

  ProcessInfo p = *binary_marker("x").process;
  // The process's own port must be ignored: 1234 never shows, and the result is either nothing or
  // the 99 passed in.
  p.port = 1234;
  ServiceStatus from_process = ServiceStatus::from_process_info(p, std::nullopt);
  EXPECT_FALSE(from_process.port);
  EXPECT_EQ(from_process.health, HealthInfo{});
  EXPECT_EQ(ServiceStatus::from_process_info(p, 99).port, 99);
}

TEST(ServiceStatusTest, InstanceJsonFlattensTheService) {
  ServiceInstance instance;
  instance.service.name = "db";
  instance.service.source = "https://example.invalid/db.tar.gz";
  ServiceConfig::Static config;
  config.port = 80;
  instance.service.config.shape = config;
  auto text = write_instance_json(instance);
  ASSERT_TRUE(text) << text.error();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text->rfind("{\"name\":\"db\",", 0), 0u) << *text;
  EXPECT_EQ(text->find("\"service\""), std::string::npos);
  EXPECT_NE(text->find("\"type\":\"static\""), std::string::npos);
  // Ends in two braces, one for the status and one for the whole instance, which proves that the
  // status is the last member.
  const std::string stopped = std::string(R"("status":{"state":"Stopped","pid":null,"port":null,"started_at":null,)"
                                          R"("stopped_at":null,"error_message":null,)") +
                              kDefaultHealthAndRestart + "}}";
  EXPECT_EQ(text->substr(text->size() - stopped.size()), stopped);
  // The byte 0xff occurs in no valid UTF-8 text, so converting the path fails before anything is
  // dumped.
  instance.status.stderr_path = "/logs/\xff";
  EXPECT_EQ(write_instance_json(instance).error(), "path contains invalid UTF-8 characters");
}

TEST(ServiceStatusTest, LogEntryJson) {
  LogEntry e{at("2026-01-02T03:04:05Z"), "error", "ready", LogSource::Stderr};
  EXPECT_EQ(write_log_entry_json(e).value(),
            R"({"timestamp":"2026-01-02T03:04:05Z","level":"error","message":"ready","source":"stderr"})");
  EXPECT_EQ(to_string(LogSource::System), "system");

  // Written as the JSON writer would write the same object, whatever the line holds.
  for (const std::string& message : {std::string("say \"hi\" \\ back/slash"), std::string("\x01\x1f\x7f\b\f\n\r\t", 9),
                                     std::string("caf\xC3\xA9 \xF0\x9F\x9A\x80"), std::string("nul\0byte", 8)}) {
    // The explicit lengths keep zero bytes in the strings: 9 takes in the terminator after eight
    // control characters, and 8 covers "nul", the zero byte and "byte". Without them the text
    // would stop at the first zero.
    e.message = message;
    Json expected = Json::object();
    expected["timestamp"] = "2026-01-02T03:04:05Z";
    expected["level"] = "error";
    expected["message"] = message;
    expected["source"] = "stderr";
    // The library's own compact dump is the reference, so the log writer must escape exactly as it
    // does.
    EXPECT_EQ(write_log_entry_json(e).value(), expected.dump()) << message;
  }
  e.message = "bad \xff byte";
  EXPECT_EQ(write_log_entry_json(e).error(), "text contains invalid UTF-8 characters");
}

// Holds the markers and the one name that counts as downloading; a test changes them and counts
// again.
class ServiceCountTest : public ::testing::Test {
 protected:
  ReconcilerStatus count(const std::vector<std::string>* manifest) {
    ReconcilerStatus s;
    // The start_failed callback is left out and so stays empty, which count_services accepts. A
    // failed count can thus come only from an instance's state.
    count_services({&markers_, manifest, [&](const std::string& n) { return n == downloading_; },
                    [&](const InstanceMarker& m) -> std::optional<ServiceState> {
                      // A marker for "broken" stands for an instance that cannot be made, "bad"
                      // for a failed one; other names are running.
                      if (m.service_name == "broken") return std::nullopt;
                      return m.service_name == "bad" ? ServiceState::Failed : ServiceState::Running;
                    }},
                   s);
    // Checked on every count, so each scene also proves that no service is lost or counted twice.
    EXPECT_EQ(s.services_total, s.services_running + s.services_stopped + s.services_failed + s.services_starting);
    return s;
  }
  MarkerMap markers_;
  std::string downloading_;
};

TEST_F(ServiceCountTest, CountsManifestServicesThenOrphanMarkers) {
  markers_ = {{"web", binary_marker("web")}};
  downloading_ = "site";
  const std::vector<std::string> manifest = {"web", "site", "idle"};
  // web has a marker and runs, site is downloading and counts as starting, and idle has neither
  // and counts as stopped: 1 + 1 + 1 = 3.
  ReconcilerStatus s = count(&manifest);
  EXPECT_EQ(s.services_total, 3u);
  EXPECT_EQ(s.services_running, 1u);
  EXPECT_EQ(s.services_starting, 1u);
  EXPECT_EQ(s.services_stopped, 1u);
  EXPECT_EQ(s.services_downloading, 0u);

  // Neither name is in the manifest, so both are counted in the second walk, over the markers, and
  // raise the total from 3 to 5.
  markers_["bad"] = binary_marker("bad");
  markers_["broken"] = binary_marker("broken");
  s = count(&manifest);
  EXPECT_EQ(s.services_total, 5u);
  EXPECT_EQ(s.services_failed, 1u);
  EXPECT_EQ(s.services_stopped, 2u);  // idle, and broken whose instance cannot be made
  // Without a manifest only the markers web, bad and broken count; site and idle drop out, even
  // though site is still downloading.
  s = count(nullptr);
  EXPECT_EQ(s.services_total, 3u);
  EXPECT_EQ(s.services_running, 1u);
  markers_.clear();
  s = count(nullptr);
  EXPECT_EQ(s.services_total, 0u);
}

TEST(ReconcilerStatusTest, NextPassAndJson) {
  const Timestamp last = at("2026-01-02T10:00:00Z");
  EXPECT_EQ(next_reconciliation_time(last, "5s"), at("2026-01-02T10:00:05Z"));
  // Text that is not a duration falls back to 5 seconds, giving the same time as the line above.
  EXPECT_EQ(next_reconciliation_time(last, "never"), at("2026-01-02T10:00:05Z"));
  EXPECT_EQ(next_reconciliation_time(last, "10s"), at("2026-01-02T10:00:10Z"));
  EXPECT_FALSE(next_reconciliation_time(std::nullopt, "5s"));
  // Adding anything to the largest time would overflow, so there is no next time.
  EXPECT_FALSE(next_reconciliation_time(Timestamp::max(), "5s"));
  ReconcilerStatus s;
  EXPECT_EQ(write_reconciler_status_json(s).value(),
            R"({"status":"stopped","manifest_version":null,"last_reconciliation_at":null,)"
            R"("next_reconciliation_at":null,"services_total":0,"services_running":0,"services_stopped":0,)"
            R"("services_failed":0,"services_starting":0,"services_downloading":0,"services_initializing":0,)"
            R"("services_not_supported":0})");
  s.status = ReconcilerStatusEnum::Running;
  s.manifest_version = "1.2";
  s.last_reconciliation_at = last;
  // The first 76 characters end just after "2026-", so the rest of the time's format is left to
  // other tests.
  EXPECT_EQ(write_reconciler_status_json(s).value().substr(0, 76),
            R"({"status":"running","manifest_version":"1.2","last_reconciliation_at":"2026-)");
}

}  // namespace
}  // namespace corvane
