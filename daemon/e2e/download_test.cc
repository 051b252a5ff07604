// Downloads as the daemon's API shows them: a changed definition whose archive cannot be had leaves
// the running instance serving and says why, a first download that fails shows as a failed start,
// and a presigned or versioned URL unpacks as its path says.
#include <filesystem>
#include <thread>
#include <vector>

#include "daemon/e2e/e2e_fixture.h"

namespace corvane::e2e {
namespace {

using nlohmann::json;

// A run.sh that serves its working directory over HTTP on `port`.
std::vector<testing::FixtureEntry> http_server_on(std::uint16_t port) {
  return {{"run.sh", "file", "#!/bin/sh\nexec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1\n",
           0755}};
}

bool answers(std::uint16_t port) { return http_server::testing::request(port, "GET", "/").status == 200; }

class DaemonDownloads : public DaemonE2E {
 protected:
  // The item of `name` in GET /api/services; null when it is not listed.
  json listed(const std::string& name) {
    auto r = daemon().request("GET", "/api/services");
    if (r.status != 200) return json();
    const json list = json::parse(r.body);
    for (const json& item : list["data"]) {
      if (item.value("name", "") == name) return item;
    }
    return json();
  }
  // True once the detail and the list both show `state` with `error` (null for none).
  bool eventually_shown(const std::string& name, const std::string& state, const json& error) {
    return testing::eventually(
        [&] {
          for (const json& s : {service(name), listed(name)}) {
            if (s.is_null() || s["status"]["state"] != state || s["status"]["error_message"] != error) return false;
          }
          return true;
        },
        std::chrono::seconds(30));
  }
};

// A change to a source that answers 404, then to an archive without the program: the instance
// that serves keeps serving (its PID, its port answering) and the answers say why the new one
// cannot start; a change whose archive is good then replaces it. The first source carries a
// query, which the archive's name leaves out.
TEST_F(DaemonDownloads, AChangeWhoseArchiveCannotBeHadLeavesTheRunningInstanceServing) {
  start_daemon();
  const std::uint16_t port = free_port();
  const std::string first = serve_archive("web", http_server_on(port)) + "?v=1";
  archives_.set("/web.tar.gz?v=1", testing::TestResponse{.body = testing::read_file(archives_dir_ / "web.tar.gz")});
  auto web = [&](const std::string& source, std::uint16_t on) { return binary_service(source, {{"port", on}}); };
  ASSERT_EQ(apply("v1", {{"web", web(first, port)}}).status, 201);
  ASSERT_TRUE(eventually_shown("web", "Running", nullptr));
  ASSERT_TRUE(testing::eventually([&] { return answers(port); }, std::chrono::seconds(30)));
  const json pid = service("web")["status"]["pid"];

  const std::string gone = archives_.url("/gone/web.tar.gz");
  const std::string hollow = serve_archive("hollow", {{"README", "file", "no program\n"}});
  const std::string hollow_dir =
      (home_.cache_dir() / "services" / "web").string();  // the rest of the path is the source's hash
  struct Case {
    std::string version, source, error_start, error_end;
  } cases[] = {
      {"v2", gone, "Network error: HTTP 404 Not Found from '" + gone + "'", ""},
      {"v3", hollow, "File system error at '" + hollow_dir + "/", "/extracted/run.sh' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_EQ(apply(c.version, {{"web", web(c.source, port)}}).status, 201);
    auto reason_shown = [&] {
      for (const json& s : {service("web"), listed("web")}) {
        const json& error = s["status"]["error_message"];
        if (s["status"]["state"] != "Running" || !error.is_string()) return false;
        const std::string text = error.get<std::string>();
        if (!text.starts_with(c.error_start) || !text.ends_with(c.error_end)) return false;
      }
      return true;
    };
    ASSERT_TRUE(testing::eventually(reason_shown, std::chrono::seconds(30))) << service("web").dump();
    // Four passes more (each fetches a 404 again, so the reason is looked for between attempts).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(testing::eventually(reason_shown, std::chrono::seconds(30)));
    EXPECT_EQ(service("web")["status"]["pid"], pid);
    EXPECT_EQ(home_.processes_of("web"), std::vector<pid_t>{pid.get<pid_t>()});
    EXPECT_TRUE(answers(port));
  }

  const std::uint16_t new_port = free_port();
  ASSERT_EQ(apply("v4", {{"web", web(serve_archive("web2", http_server_on(new_port)), new_port)}}).status, 201);
  EXPECT_TRUE(testing::eventually([&] { return service("web")["status"]["pid"] != pid && answers(new_port); },
                                  std::chrono::seconds(30)));
  EXPECT_TRUE(eventually_shown("web", "Running", nullptr));
  EXPECT_EQ(home_.processes_of("web").size(), 1u);
}

// A first download that fails: Failed with the download's text, without the URL's credentials and
// query, in the detail and the list; once the archive is there, the service runs and the text goes.
TEST_F(DaemonDownloads, AFailedDownloadShowsAsFailedUntilADownloadSucceeds) {
  start_daemon();
  const std::string target = "/late/app.tar.gz?X-Amz-Signature=s3cret";
  std::string source = archives_.url(target);
  source.insert(source.find("127.0.0.1"), "user:pa55@");
  ASSERT_EQ(apply("v1", {{"app", binary_service(source)}}).status, 201);
  const std::string error = "Network error: HTTP 404 Not Found from '" + archives_.url("/late/app.tar.gz") + "'";
  ASSERT_TRUE(eventually_shown("app", "Failed", error)) << service("app").dump();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // four passes, each fetching again
  EXPECT_TRUE(eventually_shown("app", "Failed", error)) << service("app").dump();

  serve_script("app", kSleeper);
  archives_.set(target, testing::TestResponse{.body = testing::read_file(archives_dir_ / "app.tar.gz")});
  EXPECT_TRUE(eventually_shown("app", "Running", nullptr)) << service("app").dump();
  EXPECT_EQ(home_.processes_of("app").size(), 1u);
}

}  // namespace
}  // namespace corvane::e2e
