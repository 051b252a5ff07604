// start and start_static with real file servers, answered over loopback sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reconciler/controller/start_fixture.h"
#include "http_server/test_client.h"
#include "reconciler/store/marker_open_fault.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http_server::testing::request;
using testing::accepts_connections;
using testing::eventually;
using testing::write_file;

// Starts static services through the controller and checks the returned status, the saved marker,
// HTTP answers over loopback and captured log lines. The fixture class writes the site's files
// where the controller looks for an unpacked archive, so a start goes straight to serving. A
// running server is held by its handle in the controller's map, and the tests end one by taking,
// replacing or dropping that handle, or by making the marker's save fail.
constexpr std::string_view kServerTarget = "corvane::reconciler::static_server";

ServiceConfig static_config(std::uint16_t port, std::string root_path = "/",
                            std::map<std::string, std::string> runtime_config = {}) {
  ServiceConfig::Static config;
  config.port = port;
  config.root_path = std::move(root_path);
  config.runtime_config = std::move(runtime_config);
  return ServiceConfig{config};
}

// Adds 1 for each event whose level, target and whole message match, so a test can tell a line
// logged once from one logged twice.
std::size_t count_events(const log::CaptureSink& sink, log::Level level, std::string_view target,
                         const std::string& message) {
  std::size_t n = 0;
  for (const log::Event& e : sink.events()) n += e.level == level && e.target == target && e.message == message;
  return n;
}

class StartStaticTest : public testing::StartFixture {
 protected:
  // Both files carry the service's name in their text, so a response body shows whose tree was
  // served.
  Service site(const std::string& name, std::uint16_t port, std::string root_path = "/",
               std::map<std::string, std::string> runtime_config = {}) {
    Service service = make_service(name, static_config(port, std::move(root_path), std::move(runtime_config)));
    write_file(extracted_dir(service) / "index.html", "<h1>" + name + "</h1>");
    write_file(extracted_dir(service) / "app.js", "console.log('" + name + "');");
    return service;
  }
  // Sends the server's shutdown signal and waits for its listener, as a stop would.
  void shut_down(const std::string& name) {
    // Taking the handle moves it out of the map; it must then outlive the wait below, since
    // dropping it would itself signal shutdown.
    auto handle = controller_->static_servers().take(name);
    ASSERT_TRUE(handle);
    handle->shutdown.send(std::monostate{});
    EXPECT_TRUE(run(handle->listener.wait_for(5s)));
  }
};

TEST_F(StartStaticTest, ServesTheUnpackedFilesAndRecordsTheMount) {
  const std::uint16_t port = testing::free_port();
  Service service = site("web", port, "/app", {{"apiUrl", "http://127.0.0.1:7000"}});
  log::CaptureSink sink;
  auto started = start(service);
  ASSERT_TRUE(started) << started.error().to_string();

  const ServiceStatus& status = started->status;
  EXPECT_EQ(status.state, ServiceState::Running);
  EXPECT_FALSE(status.pid);
  EXPECT_EQ(status.port, port);
  EXPECT_FALSE(status.stdout_path);
  EXPECT_EQ(status.health, HealthInfo{});
  auto marker = InstanceStore::load_marker_from_file(store_->marker_path("web"));
  ASSERT_TRUE(marker) << marker.error().to_string();
  EXPECT_EQ(marker->service_type, "static");
  EXPECT_FALSE(marker->process);
  ASSERT_TRUE(marker->static_info);
  EXPECT_EQ(marker->static_info->port, port);
  EXPECT_EQ(marker->static_info->extracted_path, extracted_dir(service));
  EXPECT_EQ(marker->static_info->root_path, "/app");
  // The start time is the one start_static stamps after the server is up. The marker is made
  // later, but the clock may not have moved in between, so the two may be equal.
  EXPECT_EQ(status.started_at, marker->static_info->mounted_at);
  EXPECT_LE(marker->static_info->mounted_at, marker->created_at);
  EXPECT_EQ(marker->health.next_check, marker->created_at);
  EXPECT_TRUE(controller_->static_servers().contains("web"));

  auto page = request(port, "GET", "/app/app.js");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "console.log('web');");
  EXPECT_EQ(page.header("cache-control"), "public, max-age=31536000, immutable");
  // The mount path is part of the URL: with root path /app, /app/app.js is found and /app.js is
  // not, while /config.json answers at the top, outside the mount.
  EXPECT_EQ(request(port, "GET", "/app.js").status, 404);
  auto config = request(port, "GET", "/config.json");
  EXPECT_EQ(config.status, 200);
  EXPECT_EQ(nlohmann::json::parse(config.body), (nlohmann::json{{"apiUrl", "http://127.0.0.1:7000"}}));

  const std::string address = "0.0.0.0:" + std::to_string(port);
  EXPECT_TRUE(
      sink.contains(log::Level::Info, kControllerTarget,
                    "Starting static HTTP server for 'web' on port " + std::to_string(port) + " at path '/app'"));
  EXPECT_TRUE(sink.contains(log::Level::Info, kControllerTarget,
                            "Static service 'web' started successfully on port " + std::to_string(port)));
  EXPECT_TRUE(sink.contains(log::Level::Info, kServerTarget,
                            "Static server listening on http://" + address + " (max header size: 64KB)"));
  EXPECT_TRUE(sink.contains(log::Level::Info, kControllerTarget, "Service 'web' started successfully"));

  shut_down("web");
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_EQ(
      count_events(sink, log::Level::Debug, kServerTarget, "Static server on " + address + " received shutdown signal"),
      1u);
  EXPECT_EQ(count_events(sink, log::Level::Info, kServerTarget, "Static server on " + address + " shut down"), 1u);
}

// A server whose port cannot be bound is a failed start, not a running service without a listener.
TEST_F(StartStaticTest, BindFailureFailsTheStart) {
  testing::LoopbackListener holder;
  Service service = site("web", holder.port());
  // Calls start_static without start around it, so the error seen is the one from the bind itself.
  auto r = run(controller_->start_static(service));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CorvaneError::Kind::Service);
  EXPECT_EQ(r.error().service_name(), "web");
  EXPECT_EQ(r.error().message(),
            "Failed to bind static server to 0.0.0.0:" + std::to_string(holder.port()) + ": Address already in use");
  EXPECT_FALSE(controller_->static_servers().contains("web"));
}

// Two refusals at different depths: start_static turns away a binary service before it fetches
// anything, with a Service error; spawn_static_server, called directly, turns away a missing
// directory with a FileSystem error.
TEST_F(StartStaticTest, RefusesWhatItCannotServe) {
  Service binary = make_service("prog", ServiceConfig{ServiceConfig::Binary{}});
  auto r = run(controller_->start_static(binary));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Service 'prog' error: Not a static service");

  StaticServerRequest missing;
  missing.service_name = "gone";
  missing.content_dir = tmp_ / "no-such-dir";
  missing.address = "127.0.0.1";
  auto spawned = spawn_static_server(runtime_.executor(), std::move(missing));
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().kind(), CorvaneError::Kind::FileSystem);
  EXPECT_EQ(spawned.error().message(), "Static serve directory does not exist");
}

// A second start of the same service replaces its map entry; the replaced server shuts down.
TEST_F(StartStaticTest, RestartReplacesTheEarlierServer) {
  const std::uint16_t first_port = testing::free_port();
  Service service = site("web", first_port);
  ASSERT_TRUE(start(service));
  ASSERT_TRUE(accepts_connections(first_port));

  // A different port lets the two servers be told apart, while the name, which is the map's key,
  // stays the same.
  const std::uint16_t second_port = testing::free_port();
  service.config.static_config()->port = second_port;
  ASSERT_TRUE(start(service));
  // The replaced server closes in its own time after the swap, so this polls instead of checking
  // once.
  EXPECT_TRUE(eventually([&] { return !accepts_connections(first_port); }));
  EXPECT_EQ(request(second_port, "GET", "/index.html").body, "<h1>web</h1>");

  // Dropping the handle is a shutdown signal too.
  auto handle = controller_->static_servers().take("web");
  ASSERT_TRUE(handle);
  // Copied out before the reset, which destroys the handle and this member with it; the copy can
  // still be waited on.
  auto listener = handle->listener;
  handle.reset();
  EXPECT_TRUE(run(listener.wait_for(5s)));
  EXPECT_FALSE(accepts_connections(second_port));
}

// The server is already listening when the marker is saved, so a failed save has to take it down
// again; otherwise the port would be served with no record of it.
TEST_F(StartStaticTest, FailedMarkerSaveShutsTheServerDown) {
  const std::uint16_t port = testing::free_port();
  Service service = site("web", port);
  // A directory where the marker file belongs makes the save's rename fail; the start's own look
  // for a marker is told there is none, as there was none before the directory came.
  fs::create_directories(store_->marker_path("web") / "blocker");
  MarkerOpenFault no_marker(ENOENT);
  log::CaptureSink sink;
  auto r = start(service);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("Failed to rename to "));
  EXPECT_FALSE(controller_->static_servers().contains("web"));
  // Checked once, without polling: start must have waited for the listener to close before it
  // returned the error.
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_TRUE(sink.contains_text("Static server on 0.0.0.0:" + std::to_string(port) + " shut down"));
}

}  // namespace
}  // namespace corvane
