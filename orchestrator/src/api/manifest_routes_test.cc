// The manifest routes over real HTTP on 127.0.0.1, against a real Orchestrator: its history in
// SQLite, manifest files on disk, and manifest URLs and service archives served on 127.0.0.1.
#include "api/manifest_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "api/api_route_fixture.h"

namespace corvane::api {
namespace {

using api::testing::TestApi;
using nlohmann::json;
using testing_util::eventually;

// Gives the tests helpers for posting bodies, listing versions and reading errors. Some helpers
// hold expectations of their own, so a badly shaped answer fails the test that called them.
class ManifestRoutesTest : public api::testing::ApiRouteFixture {
 protected:
  // The script writes its process id and then becomes sleep through exec, so the service keeps
  // that id and stays up for 300 s unless it is stopped.
  ManifestRoutesTest() { serve("web.tar.gz", "#!/bin/sh\necho $$ > pid.txt\nexec sleep 300\n"); }

  static http_server::testing::RawResponse post(TestApi& api, const std::string& target, const std::string& body,
                                                const std::string& content_type = "application/json") {
    // An empty content_type sends no Content-Type header at all, which differs from a header with
    // an empty value and is what one of the 415 cases needs.
    const std::string headers = content_type.empty() ? "" : "Content-Type: " + content_type + "\r\n";
    return api.request("POST", target, headers, body);
  }
  std::string manifest(const std::string& version, const std::string& services = "") {
    // services is pasted between the braces as raw JSON, and version is not escaped either:
    // manifest("2") gives {"version":"2","services":{}}.
    return R"({"version":")" + version + R"(","services":{)" + services + "}}";
  }
  // The versions of the history as the API lists them, newest first.
  static std::vector<std::string> history(TestApi& api) {
    auto r = api.request("GET", "/api/manifest/history");
    EXPECT_EQ(r.status, 200);
    std::vector<std::string> versions;
    const json list = body_of(r);
    for (const auto& m : list["data"]) versions.push_back(m["version"]);
    // Each call also checks that the route's count agrees with the entries it lists.
    EXPECT_EQ(list["total"], versions.size());
    return versions;
  }
  std::string running_version() {
    // This asks the reconciler and not the history, so a test can check separately what runs and
    // what is stored.
    auto m = orchestrator().reconciler().manifest();
    return m ? m->version : "none";
  }
  static std::string error_of(const http_server::testing::RawResponse& r) {
    const json j = body_of(r);
    EXPECT_FALSE(j.contains("details")) << r.body;
    // An answer without an "error" key gives an empty string here, so comparing with an expected
    // message fails instead of throwing.
    return j.value("error", "");
  }
  std::filesystem::path write_file(const std::string& name, const std::string& text) {
    const auto path = tmp_ / name;
    // The stream is a temporary that closes at the end of this statement, so the text is written
    // before the path is used. An existing file is overwritten, which the refresh step of the file
    // test relies on.
    std::ofstream(path) << text;
    return path;
  }
};

// An empty history is a 404 for the single manifest but a 200 with an empty list for the history.
// Refresh fails with 500, because no loaded manifest can tell it a source.
TEST_F(ManifestRoutesTest, AnEmptyHistoryHasNoManifestAndNothingToRefresh) {
  auto api = serve_api();
  auto latest = api->request("GET", "/api/manifest");
  EXPECT_EQ(latest.status, 404);
  EXPECT_EQ(latest.body, R"({"error":"No manifest available"})");
  auto list = api->request("GET", "/api/manifest/history");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.headers.at("content-type"), "application/json");
  EXPECT_EQ(list.body, R"({"data":[],"total":0})");
  auto refresh = api->request("POST", "/api/manifest/refresh");
  EXPECT_EQ(refresh.status, 500);
  EXPECT_EQ(error_of(refresh), "Failed to refresh manifest: Configuration error: No manifest currently loaded");
}

TEST_F(ManifestRoutesTest, PostAnswers201ForANewVersionAnd200ForARepeat) {
  auto api = serve_api();
  // A source in the body is not this road's: it is dropped, so a refresh cannot be sent to read it.
  const std::string services = service("web", "web.tar.gz", R"(,"env":{"KEY":"{{HostTransientSecret}}"})");
  std::string first = manifest("1", services);
  // The text ends in two braces, and inserting at size() - 1 puts the source before the last one,
  // making it a field of the manifest and not of its services.
  first.insert(first.size() - 1, R"(,"source":"/etc/passwd")");

  auto created = post(*api, "/api/manifest", first);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.headers.at("content-type"), "application/json");
  const json set = body_of(created);
  EXPECT_EQ(set["version"], "1");
  EXPECT_FALSE(set.contains("source"));
  EXPECT_FALSE(set.contains("applied_at"));          // the body carried none
  EXPECT_EQ(set["services"]["web"]["name"], "web");  // platform-resolved: the name is filled
  EXPECT_EQ(running_version(), "1");

  // The history shows the copy before templates: the secret's placeholder, never its value.
  auto latest = api->request("GET", "/api/manifest");
  ASSERT_EQ(latest.status, 200);
  EXPECT_EQ(body_of(latest)["services"]["web"]["env"]["KEY"], "{{HostTransientSecret}}");
  EXPECT_TRUE(body_of(latest).contains("applied_at"));
  // The whole raw body is searched, not just KEY, so the value may not turn up in any other field
  // either.
  EXPECT_EQ(latest.body.find(orchestrator().transient_secret().value()), std::string::npos);

  // The version is already stored, so this answers 200 and adds no entry. The charset parameter
  // shows that only the part before the ';' decides the media type.
  auto repeat = post(*api, "/api/manifest", first, "application/json; charset=utf-8");
  EXPECT_EQ(repeat.status, 200) << repeat.body;
  EXPECT_EQ(history(*api), std::vector<std::string>{"1"});
  EXPECT_EQ(post(*api, "/api/manifest", manifest("2"), "application/vnd.corvane+json").status, 201);
  EXPECT_EQ(history(*api), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(running_version(), "2");
  // Posting 1 again makes it the newest entry; it is still one entry.
  EXPECT_EQ(post(*api, "/api/manifest", first).status, 200);
  EXPECT_EQ(history(*api), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(body_of(api->request("GET", "/api/manifest"))["version"], "1");
  // The answer carries the body's applied_at; the history, the moment it was stored.
  auto dated = post(*api, "/api/manifest", R"({"version":"3","services":{},"applied_at":"2020-01-01T00:00:00Z"})");
  EXPECT_EQ(dated.status, 201);
  EXPECT_EQ(body_of(dated)["applied_at"], "2020-01-01T00:00:00Z");
  EXPECT_NE(body_of(api->request("GET", "/api/manifest"))["applied_at"], "2020-01-01T00:00:00Z");

  // A manifest is loaded this time, but it came in a request body and has no source. The message
  // therefore differs from the one for an empty history.
  auto refresh = api->request("POST", "/api/manifest/refresh");
  EXPECT_EQ(refresh.status, 500);
  EXPECT_EQ(error_of(refresh),
            "Failed to refresh manifest: Configuration error: Cannot refresh manifest: no source URL available");
}

// A base manifest is set first so that there is something a refused body could displace. After the
// loop both the history and the running version must still be "base".
TEST_F(ManifestRoutesTest, RefusedBodiesAnswer400Or415AndChangeNothing) {
  auto api = serve_api();
  ASSERT_EQ(post(*api, "/api/manifest", manifest("base", service("web", "web.tar.gz"))).status, 201);
  // a needs b and b needs a. The JSON is well-formed and fits the type, so it passes the decoder
  // and is refused only by the orchestrator.
  const std::string cycle = manifest("c", service("a", "web.tar.gz", R"(,"depends_on":["b"])") + "," +
                                              service("b", "web.tar.gz", R"(,"depends_on":["a"])"));
  struct Case {
    std::string content_type;
    std::string body;
    int status;
    std::string error;
  };
  const std::string format = "Failed to set manifest: Invalid manifest format";
  // The rows run through the media type, the syntax, the fit to the type and the orchestrator's
  // validation, with the size last. Misfits share one message, while validation errors keep their
  // detail. A repeated "version" is a misfit and not a syntax fault. The 11 MiB of spaces would be
  // malformed if parsed, so its different message shows that the size is tested first.
  for (const Case& c : std::vector<Case>{
           {"text/plain", manifest("2"), 415, "Content-Type header is required for JSON requests"},
           {"", manifest("2"), 415, "Content-Type header is required for JSON requests"},
           {"application/jsonx", manifest("2"), 415, "Content-Type header is required for JSON requests"},
           {"application/json; charset=utf-8", "", 400, "Malformed JSON syntax"},
           {"application/json", R"({"version":)", 400, "Malformed JSON syntax"},
           {"application/json", R"({"version":"2"})", 400, format},
           {"application/json", R"({"version":"2","services":{},"version":"3"})", 400, format},
           {"application/json", R"({"version":2,"services":{}})", 400, format},
           {"application/json", R"(["2"])", 400, format},
           {"application/json", cycle, 400,
            "Failed to set manifest: Manifest error: Circular dependency detected: b -> a"},
           {"application/json", manifest(""), 400,
            "Failed to set manifest: Manifest error: Manifest version cannot be empty"},
           {"application/json", manifest("2", service("..", "web.tar.gz")), 400,
            "Failed to set manifest: Manifest error: Service key '..' is not a valid name"},
           {"application/json", std::string(11 * 1024 * 1024, ' '), 400, "Invalid JSON request"},
       }) {
    auto r = post(*api, "/api/manifest", c.body, c.content_type);
    // Cutting the body to 80 characters keeps the 11 MiB row from flooding a failure message.
    EXPECT_EQ(r.status, c.status) << c.content_type << " " << c.body.substr(0, 80);
    EXPECT_EQ(error_of(r), c.error) << c.body.substr(0, 80);
  }
  EXPECT_EQ(history(*api), std::vector<std::string>{"base"});
  EXPECT_EQ(running_version(), "base");
  // The reader stops after the first complete value. Version "2" stood in several refused bodies
  // above, and 201 shows that none of them was stored.
  EXPECT_EQ(post(*api, "/api/manifest", manifest("2") + " trailing text is not read").status, 201);
}

// Goes from paths refused by their text alone, through files that are missing or hold no valid
// manifest, to a file that loads, is refreshed and then disappears.
TEST_F(ManifestRoutesTest, TheFileRoadTestsThePathThenLoadsAndRefreshesTheFile) {
  auto api = serve_api();
  struct Case {
    std::string path;
    std::string error;
  };
  // The empty path has no ".." and so fails as not absolute. "../etc/passwd" breaks both rules and
  // gets the traversal answer, because that test comes first.
  for (const Case& c : std::vector<Case>{{"relative.yaml", "Only absolute paths are allowed"},
                                         {"", "Only absolute paths are allowed"},
                                         {"..", "Path traversal is not allowed"},
                                         {"../etc/passwd", "Path traversal is not allowed"},
                                         {"/srv/../etc/passwd", "Path traversal is not allowed"},
                                         {"/srv/a..b/manifest.yaml", "Path traversal is not allowed"}}) {
    auto r = post(*api, "/api/manifest/file", json{{"path", c.path}}.dump());
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_EQ(error_of(r), c.error) << c.path;
  }
  // A number is a misfit, but a two-element array counts as malformed text. Both answers come from
  // the shared body reader, so neither says "from file".
  EXPECT_EQ(error_of(post(*api, "/api/manifest/file", R"({"path":5})")),
            "Failed to set manifest: Invalid manifest format");
  EXPECT_EQ(error_of(post(*api, "/api/manifest/file", R"(["/a","/b"])")), "Malformed JSON syntax");
  auto missing = post(*api, "/api/manifest/file", R"({"path":"/nonexistent/manifest.yaml"})");
  EXPECT_EQ(missing.status, 400);
  // Only the beginning is compared, since what follows is the reason for the failed read.
  EXPECT_TRUE(
      error_of(missing).starts_with("Failed to set manifest from file: File system error at "
                                    "'/nonexistent/manifest.yaml': Failed to read manifest file: "))
      << missing.body;
  // A service that depends on itself is the shortest cycle, reported as "a -> a". It also shows
  // that a file goes through the same validation as a posted body.
  const auto cyclic = write_file("cycle.yaml",
                                 "version: c\nservices:\n  a:\n    label: A\n    source: s\n"
                                 "    type: binary\n    binary: b\n    depends_on: [a]\n");
  auto refused = post(*api, "/api/manifest/file", json{{"path", cyclic.string()}}.dump());
  EXPECT_EQ(error_of(refused),
            "Failed to set manifest from file: Manifest error: Circular dependency detected: a -> a");
  // A file that is no manifest (a password file, a key) is refused without a word of its content.
  const auto passwd = write_file("passwd", "root:x:0:0:root:/root:/bin/bash\n");
  auto not_manifest = post(*api, "/api/manifest/file", json{{"path", passwd.string()}}.dump());
  EXPECT_EQ(not_manifest.status, 400);
  // None of the colons in that line is followed by a space, so YAML reads the whole line as one
  // plain string. This is why the error speaks of a string and not of a map.
  EXPECT_EQ(error_of(not_manifest),
            "Failed to set manifest from file: Manifest error: Failed to parse as JSON or YAML: "
            "invalid type: string, expected struct Manifest at line 1 column 1");
  // None of the requests refused so far may have left an entry.
  EXPECT_EQ(history(*api), std::vector<std::string>{});

  const auto file = write_file("manifest.yaml", "version: f1\nservices: {}\n");
  // An array holding the path is the same request; other keys are ignored with their values.
  auto loaded = post(*api, "/api/manifest/file", json::array({file.string()}).dump());
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(body_of(loaded)["source"], file.string());
  // This sets f1 a second time, now in the object form with an extra key. The history further down
  // still lists f1 once.
  EXPECT_EQ(body_of(post(*api, "/api/manifest/file", json{{"path", file.string()}, {"x", {1, 2}}}.dump()))["version"],
            "f1");

  // The file is rewritten under the same path. The refresh request names no file, so getting f2
  // shows that the stored source was read again.
  write_file("manifest.yaml", "version: f2\nservices: {}\n");
  auto refreshed = api->request("POST", "/api/manifest/refresh");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(body_of(refreshed)["version"], "f2");
  EXPECT_EQ(history(*api), (std::vector<std::string>{"f2", "f1"}));

  // With its file gone the refresh fails on reading, and f2 must stay both the running manifest
  // and the newest entry.
  std::filesystem::remove(file);
  auto gone = api->request("POST", "/api/manifest/refresh");
  EXPECT_EQ(gone.status, 500);
  EXPECT_TRUE(error_of(gone).starts_with("Failed to refresh manifest: File system error at '" + file.string() + "'"))
      << gone.body;
  EXPECT_EQ(running_version(), "f2");
  EXPECT_EQ(history(*api), (std::vector<std::string>{"f2", "f1"}));
}

TEST_F(ManifestRoutesTest, TheUrlRoadTestsTheSchemeThenFetchesAndRefreshes) {
  auto api = serve_api();
  for (const std::string url : {"HTTP://127.0.0.1/m.json", "ftp://127.0.0.1/m.json", "127.0.0.1:80/m.json", "http:/",
                                "file:///etc/passwd", ""}) {
    auto r = post(*api, "/api/manifest/url", json{{"url", url}}.dump());
    EXPECT_EQ(r.status, 400) << url;
    EXPECT_EQ(error_of(r), "Only HTTP/HTTPS URLs are allowed") << url;
  }
  EXPECT_EQ(error_of(post(*api, "/api/manifest/url", R"({"url":5})")),
            "Failed to set manifest: Invalid manifest format");
  // The media type is tested before the URL, so this answers 415 although "x" would be refused
  // with 400 as well.
  EXPECT_EQ(post(*api, "/api/manifest/url", R"({"url":"x"})", "text/plain").status, 415);
  // This passes the scheme test but names no host, so the failure comes from the set itself, as
  // the longer prefix shows.
  auto bare = post(*api, "/api/manifest/url", R"({"url":"http://"})");
  EXPECT_EQ(bare.status, 400);
  EXPECT_TRUE(error_of(bare).starts_with("Failed to set manifest from URL: ")) << bare.body;

  // The remote 404 appears only inside the error text; the API's own status for a failed set stays
  // 400.
  server_.set("/missing.json", corvane::testing::TestResponse{.status = 404, .reason = "Not Found"});
  auto missing = post(*api, "/api/manifest/url", json{{"url", server_.url("/missing.json")}}.dump());
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(error_of(missing), "Failed to set manifest from URL: Network error: HTTP 404 Not Found from '" +
                                   server_.url("/missing.json") + "'");

  // The served target includes the query, and the answer's source must keep it as well, because
  // the refresh below has nothing else to fetch from.
  server_.set("/m.json?token=abc", corvane::testing::TestResponse{.body = manifest("u1")});
  const std::string url = server_.url("/m.json?token=abc");
  auto loaded = post(*api, "/api/manifest/url", json{{"url", url}}.dump());
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(body_of(loaded)["source"], url);
  // The same URL now serves u2, so the refresh can only give u2 by fetching again.
  server_.set("/m.json?token=abc", corvane::testing::TestResponse{.body = manifest("u2")});
  auto refreshed = api->request("POST", "/api/manifest/refresh");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(body_of(refreshed)["version"], "u2");
  EXPECT_EQ(history(*api), (std::vector<std::string>{"u2", "u1"}));
}

TEST_F(ManifestRoutesTest, AnErrorTextNeverShowsThePerProcessSecret) {
  auto api = serve_api();
  const std::string secret = orchestrator().transient_secret().value();
  // The fetch fails, and its error quotes the URL and with it the secret, which must come out as
  // "***". The last check searches the raw body, so the value may not stand outside the error
  // field either.
  auto r = post(*api, "/api/manifest/url", json{{"url", "http://127.0.0.1:9/" + secret}}.dump());
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(
      error_of(r).starts_with("Failed to set manifest from URL: Network error: Failed to download from "
                              "'http://127.0.0.1:9/***': "))
      << r.body;
  EXPECT_EQ(r.body.find(secret), std::string::npos);
}

TEST_F(ManifestRoutesTest, AUrlThatNeverAnswersFailsWithinItsLimitAndChangesNothing) {
  auto api = serve_api();
  ASSERT_EQ(post(*api, "/api/manifest", manifest("base")).status, 201);
  // The response head is held back for 60 s, far beyond the fetch's limit. "late" in the history
  // would mean that the fetch had been allowed to finish.
  server_.set("/hang.json",
              corvane::testing::TestResponse{.body = manifest("late"), .head_delay = std::chrono::seconds(60)});
  // The bound of 25 s lies below both the API's time-out and the server's 60 s delay, so neither
  // of them can have ended the request. It also leaves a slow machine ample room.
  const auto started = std::chrono::steady_clock::now();
  auto r = post(*api, "/api/manifest/url", json{{"url", server_.url("/hang.json")}}.dump());
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(error_of(r).starts_with("Failed to set manifest from URL: Network error: Failed to download from '" +
                                      server_.url("/hang.json") + "': "))
      << r.body;
  // The fetch's own 3 s limit ended it, long before the API's 30 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  EXPECT_EQ(history(*api), std::vector<std::string>{"base"});
  EXPECT_EQ(running_version(), "base");
}

TEST_F(ManifestRoutesTest, ARequestTimeOutDuringAHangingFetchLeavesNoHalfSetManifest) {
  ApiServerConfig config = api::testing::loopback_config();
  // At 500 ms the API gives up before the fetch reaches its own limit of 3 s, so the client gets
  // 408 while the orchestrator is still busy.
  config.request_timeout = std::chrono::milliseconds(500);
  auto api = serve_api(config);
  ASSERT_EQ(post(*api, "/api/manifest", manifest("base")).status, 201);
  server_.set("/hang.json",
              corvane::testing::TestResponse{.body = manifest("late"), .head_delay = std::chrono::seconds(60)});
  EXPECT_EQ(post(*api, "/api/manifest/url", json{{"url", server_.url("/hang.json")}}.dump()).status, 408);
  // The abandoned fetch still runs out its own limit inside the orchestrator; then a set goes through.
  auto next = post(*api, "/api/manifest", manifest("next"));
  // This set may have to wait for the abandoned fetch and is under the same 500 ms limit, so both
  // answers are right. What matters is that "next" takes effect in the end, which the following
  // line waits for.
  EXPECT_TRUE(next.status == 201 || next.status == 408) << next.status;
  EXPECT_TRUE(eventually([&] { return running_version() == "next"; }));
  // "late" must be missing here: the fetch that timed out may not add an entry afterwards.
  EXPECT_EQ(history(*api), (std::vector<std::string>{"next", "base"}));
}

TEST_F(ManifestRoutesTest, TheHistoryKeepsTheTenNewestVersionsNewestFirst) {
  auto api = serve_api();
  // Twelve versions go in and ten are kept, so v1 and v2 drop out and v12 down to v3 remain. The
  // second loop builds that list.
  for (int i = 1; i <= 12; ++i)
    ASSERT_EQ(post(*api, "/api/manifest", manifest(std::string("v").append(std::to_string(i)))).status, 201);
  std::vector<std::string> expected;
  for (int i = 12; i >= 3; --i) expected.push_back(std::string("v").append(std::to_string(i)));
  EXPECT_EQ(history(*api), expected);
  // A pruned version counts as new again.
  EXPECT_EQ(post(*api, "/api/manifest", manifest("v1")).status, 201);
  EXPECT_EQ(history(*api).front(), "v1");
  // Bringing v1 back makes eleven candidates for ten places, so the size must still be ten.
  EXPECT_EQ(history(*api).size(), 10u);
}

// A history that cannot be read.
class UnreadableHistory : public api::testing::FakeOrchestrator {
 public:
  // Both ways of reading the history fail, while setting a manifest is left to FakeOrchestrator,
  // so a failed read can be tested together with a set that works.
  boost::asio::awaitable<Result<std::optional<Manifest>>> latest_manifest() override { co_return broken(); }
  boost::asio::awaitable<Result<std::vector<Manifest>>> manifest_history() override { co_return broken(); }
  // Returning the bare std::unexpected lets one function serve both overrides, since it converts
  // to either Result type.
  static std::unexpected<CorvaneError> broken() {
    return fail(CorvaneError::state("Failed to scan manifests: disk I/O error"));
  }
};

// Uses TEST and not the fixture, because the fake orchestrator takes the place of the real one and
// its stored history.
TEST(ManifestAnswers, AnUnreadableHistoryAnswers500AndASetCountsAsNew) {
  TestApi api(api::testing::loopback_config(), std::make_shared<UnreadableHistory>());
  auto latest = api.request("GET", "/api/manifest");
  EXPECT_EQ(latest.status, 500);
  EXPECT_EQ(latest.body,
            R"({"error":"Failed to get manifest: State error: Failed to scan manifests: disk I/O error"})");
  auto list = api.request("GET", "/api/manifest/history");
  EXPECT_EQ(list.status, 500);
  EXPECT_EQ(list.body,
            R"({"error":"Failed to list manifests: State error: Failed to scan manifests: disk I/O error"})");
  auto set =
      api.request("POST", "/api/manifest", "Content-Type: application/json\r\n", R"({"version":"1","services":{}})");
  // The handler asks for the history, gets the error and goes on with the set. Newness cannot be
  // ruled out, so the answer is 201 and not 200.
  EXPECT_EQ(set.status, 201);
  EXPECT_EQ(set.body, R"({"version":"1","services":{}})");
}

}  // namespace
}  // namespace corvane::api
