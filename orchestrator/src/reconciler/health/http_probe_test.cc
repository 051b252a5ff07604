#include "reconciler/health/http_probe.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "reconciler/health/test_runtime.h"
#include "reconciler/health/test_servers.h"
#include "reconciler/records/test_markers.h"
#include "reconciler/store/instance_store.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace corvane::health {
namespace {

using namespace std::chrono_literals;
using testing::HttpResponder;

class HttpProbeTest : public ::testing::Test {
 protected:
  Result<HealthStatus> get(std::uint16_t port, const std::string& endpoint, std::vector<std::uint16_t> expected = {200},
                           Duration timeout = 2s) {
    std::string url = "http://localhost:" + std::to_string(port) + endpoint;
    return runtime_.run(check_http("api", url, std::move(expected), timeout));
  }
  std::string reason(Result<HealthStatus> r) {
    EXPECT_TRUE(r.has_value());
    return r ? std::string(r->debug_string()) : "";
  }

  testing::TestRuntime runtime_;
};

// Answers /health 200, /empty 204, /moved a redirect to /health, /loop a redirect to itself,
// /slow-body a head and then a body that never ends, /hang nothing at all.
std::string routes(const std::string& path) {
  if (path == "/health") return HttpResponder::status(200);
  if (path == "/empty") return "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  if (path == "/moved") return HttpResponder::status(302, "Location: /health\r\n");
  if (path == "/loop") return HttpResponder::status(302, "Location: /loop\r\n");
  if (path == "/teapot") return HttpResponder::status(418);
  if (path == "/slow-body") {
    return "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial";  // then the close
  }
  if (path == "/hang") return "";
  return HttpResponder::status(404);
}

TEST_F(HttpProbeTest, StatusRules) {
  HttpResponder server(routes);
  struct Case {
    std::string endpoint;
    std::vector<std::uint16_t> expected;
    std::string want;
  } cases[] = {
      {"/health", {200}, "Healthy"},
      {"/empty", {200}, "Unhealthy(\"Unexpected HTTP status: 204\")"},
      {"/empty", {200, 204}, "Healthy"},
      {"/health", {}, "Unhealthy(\"Unexpected HTTP status: 200\")"},
      {"/missing", {200}, "Unhealthy(\"Unexpected HTTP status: 404\")"},
      {"/teapot", {418}, "Healthy"},
      {"/moved", {200}, "Healthy"},      // the final status is judged
      {"/slow-body", {200}, "Healthy"},  // judged at the head; the body is not read
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reason(get(server.port(), c.endpoint, c.expected)), c.want) << c.endpoint;
  }
  EXPECT_EQ(server.request_lines().front(), "GET /health HTTP/1.1");
}

TEST_F(HttpProbeTest, RequestFailures) {
  HttpResponder server(routes);
  auto loop = get(server.port(), "/loop");
  ASSERT_TRUE(loop);
  EXPECT_TRUE(loop->reason().starts_with("Request failed: ")) << loop->reason();
  EXPECT_EQ(server.request_lines().size(), 11u);  // the first request and ten redirects

  // An endpoint without its slash runs into the port digits: the URL is refused.
  auto glued = get(server.port(), "health");
  ASSERT_TRUE(glued);
  EXPECT_TRUE(glued->reason().starts_with("Request failed: ")) << glued->reason();

  log::CaptureSink sink;
  auto refused = get(testing::free_port(), "/health");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->reason().starts_with("Request failed: ")) << refused->reason();
  EXPECT_TRUE(sink.contains_text("HTTP health check failed service=api"));
}

TEST_F(HttpProbeTest, ServerThatNeverAnswersTimesOut) {
  HttpResponder server(routes);
  log::CaptureSink sink;
  const auto start = std::chrono::steady_clock::now();
  auto status = get(server.port(), "/hang?token=abc", {200}, 1s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reason(status), "Unhealthy(\"Request timed out\")");
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 10s);  // bounded by the timeout, not by the server
  std::string expected =
      "HTTP health check timed out service=api url=http://localhost:" + std::to_string(server.port()) +
      "/hang timeout_ms=1000";
  EXPECT_TRUE(sink.contains(log::Level::Error, "corvane::reconciler::health", expected));
  EXPECT_FALSE(sink.contains_text("token=abc"));
}

// A check of a service that accepted and will never answer, until it is cancelled (its own
// limit is a minute away). Counts the checks that ended by cancellation.
boost::asio::awaitable<void> hung_check(std::string url, std::shared_ptr<std::atomic<int>> aborted) {
  try {
    auto running = check_http("api", url, {200}, 60s);
    co_await std::move(running);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) ++*aborted;
  }
}

// Fifty hung checks wait on the event loop, not on the blocking pool: a marker save completes
// while every one of them still waits, and a caller that stops waiting ends each at once.
TEST_F(HttpProbeTest, HungChecksHoldNoPoolThreadAndEndWhenTheCallerStopsWaiting) {
  constexpr int kChecks = 50;
  HttpResponder server(routes);
  corvane::testing::TempDir dir;
  auto store = InstanceStore::create(dir.path()).value();
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/hang";

  // Everything the checks touch lives as long as the last of them.
  auto strand = boost::asio::make_strand(runtime_.executor());
  auto stop = std::make_shared<std::vector<boost::asio::cancellation_signal>>(kChecks);
  auto aborted = std::make_shared<std::atomic<int>>(0);
  auto ended = std::make_shared<std::atomic<int>>(0);
  for (auto& signal : *stop) {
    boost::asio::co_spawn(
        strand, hung_check(url, aborted),
        boost::asio::bind_cancellation_slot(signal.slot(), [stop, ended](std::exception_ptr) { ++*ended; }));
  }
  EXPECT_TRUE(corvane::testing::eventually([&] { return server.request_lines().size() == std::size_t{kChecks}; }, 60s))
      << server.request_lines().size() << " requests arrived";

  auto saved = std::make_shared<std::promise<Status>>();
  auto save_done = saved->get_future();
  boost::asio::post(runtime_.pool(),
                    [saved, store] { saved->set_value(store->save(corvane::testing::binary_marker("web"))); });
  ASSERT_EQ(save_done.wait_for(30s), std::future_status::ready) << "the checks hold the blocking pool";
  EXPECT_TRUE(save_done.get().has_value());
  EXPECT_EQ(ended->load(), 0) << "the save completed while every check was still waiting";

  boost::asio::post(strand, [stop] {
    for (auto& signal : *stop) signal.emit(boost::asio::cancellation_type::terminal);
  });
  EXPECT_TRUE(corvane::testing::eventually([&] { return ended->load() == kChecks; }, 30s))
      << ended->load() << " of " << kChecks << " checks ended";
  EXPECT_EQ(aborted->load(), kChecks);
}

TEST_F(HttpProbeTest, NoPortSendsNoRequest) {
  log::CaptureSink sink;
  auto status = runtime_.run(check_http("api", std::nullopt, {200}, 1s));
  EXPECT_EQ(reason(status), "Unhealthy(\"No HTTP endpoint configured\")");
  EXPECT_TRUE(sink.contains(log::Level::Warn, "corvane::reconciler::health",
                            "No HTTP endpoint configured for health check service=api"));
}

// Against a real HTTP server: Python's http.server serving a directory.
TEST_F(HttpProbeTest, PythonHttpServer) {
  corvane::testing::TempDir dir;
  corvane::testing::write_file(dir / "health", "ok\n");
  platform::SpawnRequest request;
  request.program = "python3";
  request.search_path = true;
  request.arguments = {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir.path().string()};
  request.standard_output = platform::OutputTarget::pipe();
  auto child = platform::spawn(request);
  ASSERT_TRUE(child) << child.error().to_string();
  struct Reaper {  // ends the server however the test ends
    pid_t pid;
    ~Reaper() {
      ::kill(-pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } reaper{child->pid};
  // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
  std::string line;
  char c;
  while (::read(child->stdout_reader.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  auto at = line.find(" port ");
  ASSERT_NE(at, std::string::npos) << line;
  auto port = static_cast<std::uint16_t>(std::stoi(line.substr(at + 6)));

  EXPECT_EQ(reason(get(port, "/health")), "Healthy");
  EXPECT_EQ(reason(get(port, "/nothing-here")), "Unhealthy(\"Unexpected HTTP status: 404\")");
}

}  // namespace
}  // namespace corvane::health
