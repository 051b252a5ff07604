// The override routes over real HTTP on 127.0.0.1, against a real Orchestrator (its history
// database included) whose binary service comes from an archive served on 127.0.0.1.
#include "api/override_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "api/api_route_fixture.h"
#include "orchestrator/store_test_util.h"
#include "util/log.h"

namespace corvane::api {
namespace {

using api::testing::TestApi;
using nlohmann::json;
using testing_util::eventually;
using testing_util::process_alive;

// The trailing CRLF belongs to the value: callers hand over complete header lines, which is how
// the cases with another media type replace this one.
constexpr const char* kJson = "Content-Type: application/json\r\n";

// A service that writes the value of A and then its PID into its working directory, then sleeps.
class OverrideRoutesTest : public api::testing::ApiRouteFixture {
 protected:
  // The order in the script matters: a.txt is complete before pid.txt appears, so whoever sees a
  // new PID can already read the matching value of A. Because exec keeps the shell's PID, the
  // number written by $$ is also that of the sleeping process.
  OverrideRoutesTest() { serve("web.tar.gz", "#!/bin/sh\necho \"$A\" > a.txt\necho $$ > pid.txt\nexec sleep 300\n"); }
  // Sets the manifest on the orchestrator directly, with A as "1", the value the tests expect
  // whenever no override applies. A failed ASSERT_TRUE here returns from this helper only, not
  // from the test that called it.
  void set_web() {
    ASSERT_TRUE(
        run(orchestrator().set_manifest(manifest_of("1", service("web", "web.tar.gz", R"(,"env":{"A":"1"})")))));
  }
  http_server::testing::RawResponse post(TestApi& api, const std::string& body, const char* headers = kJson) {
    return api.request("POST", "/api/services/overrides", headers, body);
  }
  // Writes a row of the history database as another connection would.
  void put_raw(const std::string& key, const std::string& value) {
    // Goes past the routes and their decoding, so a test can plant rows that no handler has
    // checked or brought into the written form.
    testing_util::put_raw_row(tmp_ / "data" / Store::kFileName, key, value);
  }
  // The value of A in the running manifest's definition of web.
  std::string running_a(TestApi& api) { return body_of(api.request("GET", "/api/services/web"))["env"]["A"]; }
  // What the process that runs now wrote, once the one before `old_pid` is gone.
  std::string a_seen_by_new_process(std::uint32_t old_pid) {
    std::string seen;
    // A PID of 0 means that none has been written yet, and old_pid means that the earlier process
    // wrote the file last; both keep the poll going. Only the files are looked at, so a caller
    // that needs the old process dead has to check that itself.
    const bool replaced = eventually([&] {
      const std::uint32_t pid = written_pid("web");
      if (pid == 0 || pid == old_pid) return false;
      std::ifstream in(service_dir("web") / "a.txt");
      return static_cast<bool>(std::getline(in, seen));
    });
    // A timeout becomes a text that matches no expected value of A, so the caller's EXPECT_EQ
    // fails and prints the reason.
    return replaced ? seen : "not replaced";
  }
};

TEST_F(OverrideRoutesTest, StoresReplacesAndClearsTheOverrides) {
  auto api = serve_api();
  auto missing = api->request("GET", "/api/services/overrides");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(body_of(missing)["error"], "No service overrides found");

  // No manifest in the history: only the overrides change.
  auto empty = post(*api, "{}");
  // An empty object is stored like any other document: the GET below answers 200 with "{}",
  // whereas 404 is kept for nothing stored at all.
  EXPECT_EQ(empty.status, 204);
  EXPECT_EQ(empty.body, "");
  auto read = api->request("GET", "/api/services/overrides");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.headers.at("content-type"), "application/json");
  EXPECT_EQ(read.body, "{}");

  // Neither name belongs to a known service; with no manifest there is nothing to render them
  // with, so both are simply stored.
  EXPECT_EQ(post(*api, R"({"api":{"env":{"A":"1"}},"gone":{"args":["-v"],"args_merge_strategy":"replace"}})").status,
            204);
  // The keys left out of the POST come back with their defaults, empty env and args and the
  // "merge" strategies. Comparing parsed JSON leaves the order of keys out of this check.
  EXPECT_EQ(
      body_of(api->request("GET", "/api/services/overrides")),
      json::parse(R"({"api":{"env":{"A":"1"},"env_merge_strategy":"merge","args":[],"args_merge_strategy":"merge"},
                            "gone":{"env":{},"env_merge_strategy":"merge","args":["-v"],"args_merge_strategy":"replace"}})"));
  // A second POST replaces the first whole; a +json media type with parameters is JSON too.
  EXPECT_EQ(post(*api, R"({"api":{"env_merge_strategy":"replace"}})",
                 "Content-Type: application/merge-patch+json; charset=utf-8\r\n")
                .status,
            204);
  // Here the text itself is compared, which also fixes the key order and the lack of spaces. That
  // "gone" has vanished and A is no longer in env shows the second POST was not merged into the
  // first.
  EXPECT_EQ(api->request("GET", "/api/services/overrides").body,
            R"({"api":{"env":{},"env_merge_strategy":"replace","args":[],"args_merge_strategy":"merge"}})");
  // Storing overrides added no manifest to the history.
  EXPECT_FALSE(orchestrator().store()->get_latest_manifest().value_or(std::nullopt));

  EXPECT_EQ(api->request("DELETE", "/api/services/overrides").status, 204);
  EXPECT_EQ(api->request("GET", "/api/services/overrides").status, 404);
  EXPECT_EQ(api->request("DELETE", "/api/services/overrides").status, 204);
  // The path is registered, but not for PUT, so the answer is 405 and not 404.
  EXPECT_EQ(api->request("PUT", "/api/services/overrides").status, 405);
}

TEST_F(OverrideRoutesTest, BodiesOfTheWrongKindAreRefusedInPlainText) {
  auto api = serve_api();
  // Spelled with all four keys in the order the server writes them, so that the last check can
  // compare the answer with it byte for byte.
  const std::string kept =
      R"({"api":{"env":{"A":"1"},"env_merge_strategy":"merge","args":[],"args_merge_strategy":"merge"}})";
  ASSERT_EQ(post(*api, kept).status, 204);

  const std::string wrong = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  struct Case {
    std::string body;
    std::string headers;
    int status;
    std::string starts;  // the plain-text body begins so
    std::string names;   // and holds this
  };
  // The handler tries the quick reader first for JSON bodies and stores what it accepts, so each
  // malformed JSON case also needs that reader to decline. Strategy names are case-sensitive, a
  // repeated key is an error and not "last one wins", and 100,000 open brackets must end in an
  // ordinary 400. An "=" in a variable's name or a NUL in a value or argument could not be passed
  // to a process. The 11 MiB of spaces would be a syntax error if parsed; 413 shows that the size
  // is judged first.
  for (const Case& c : std::vector<Case>{
           {kept, "", 415, "Expected request with `Content-Type: application/json`", ""},
           {kept, "Content-Type: text/plain\r\n", 415, "Expected request with `Content-Type: application/json`", ""},
           {kept, "Content-Type: application/jsonx\r\n", 415, "Expected request with `Content-Type: application/json`",
            ""},
           {"{", kJson, 400, syntax, ""},
           {"", kJson, 400, syntax, ""},
           {R"({"api":{}} x)", kJson, 400, syntax, ""},
           {std::string(100'000, '['), kJson, 400, syntax, ""},
           {R"({"api":{"env_merge_strategy":"MERGE"}})", kJson, 422, wrong, "api.env_merge_strategy"},
           {R"({"api":{"env":{"A":1}}})", kJson, 422, wrong, "api.env.A"},
           {R"({"api":{"env":null}})", kJson, 422, wrong, "api.env"},
           {R"({"api":{"args":"-v"}})", kJson, 422, wrong, "api.args"},
           {R"({"api":{"args":[1]}})", kJson, 422, wrong, "api.args"},
           {R"({"api":{"env":{"A":"1"},"env":{}}})", kJson, 422, wrong, "duplicate field `env`"},
           {R"({"api":{"env":{"A=B":"1"}}})", kJson, 422, wrong, "api.env"},
           {R"({"api":{"env":{"A":"a\u0000b"}}})", kJson, 422, wrong, "api.env"},
           {R"({"api":{"args":["a\u0000b"]}})", kJson, 422, wrong, "api.args"},
           {R"({"api":[]})", kJson, 422, wrong, "api"},
           {R"({"api":"x"})", kJson, 422, wrong, "api"},
           {"[]", kJson, 422, wrong, ""},
           {"null", kJson, 422, wrong, ""},
           {std::string(11 * 1024 * 1024, ' '), kJson, 413, "Failed to buffer the request body: length limit exceeded",
            ""},
       }) {
    // Two of the bodies are huge, so failure messages quote no more than the first 60 characters.
    const std::string shown = c.body.substr(0, 60);
    auto r = post(*api, c.body, c.headers.c_str());
    EXPECT_EQ(r.status, c.status) << shown << ": " << r.body;
    EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8") << shown;
    EXPECT_TRUE(r.body.starts_with(c.starts)) << shown << ": " << r.body;
    EXPECT_NE(r.body.find(c.names), std::string::npos) << shown << ": " << r.body;
  }
  // One check after the loop covers every case: had a refused body been stored, this text would
  // differ.
  EXPECT_EQ(api->request("GET", "/api/services/overrides").body, kept);
}

TEST_F(OverrideRoutesTest, TheStoredTextIsSentAsItIsUnlessItShowsASecret) {
  auto api = serve_api();
  ASSERT_EQ(post(*api, R"({"api":{"env":{"TOKEN":"t0ps3cret"}}})").status, 204);
  // Read from the store itself to have the shared buffer at hand, whose address is compared with
  // that of the answer's body below.
  const auto stored = orchestrator().store()->get_service_overrides_json();
  ASSERT_TRUE(stored && *stored);
  const Response plain = redacted_json_answer(200, **stored);
  // The body is a variant, and get_if gives null unless it holds the shared alternative; the
  // assertion must come before the dereference.
  const auto* shared = std::get_if<http_server::SharedBody>(&plain.body);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->bytes.get(), stored->value().get());  // the store's own buffer, not a copy

  // The secret is registered for a single request. Once it is removed, the last GET shows the
  // value again, which proves that masking changes the answer and leaves the stored text alone.
  log::add_secret("t0ps3cret");
  auto hidden = api->request("GET", "/api/services/overrides");
  log::remove_secret("t0ps3cret");
  EXPECT_EQ(hidden.status, 200);
  EXPECT_EQ(hidden.headers.at("content-type"), "application/json");
  EXPECT_EQ(hidden.body,
            R"({"api":{"env":{"TOKEN":"***"},"env_merge_strategy":"merge","args":[],"args_merge_strategy":"merge"}})");
  EXPECT_NE(api->request("GET", "/api/services/overrides").body.find("t0ps3cret"), std::string::npos);
}

TEST_F(OverrideRoutesTest, FailuresAnswer500AndKeepWhatWasDone) {
  auto api = serve_api();
  // The loop has to run, since a change made while it is stopped is only stored and the broken
  // manifest would never be applied.
  ASSERT_TRUE(run(orchestrator().start()));
  // The newest history entry names a dependency that does not exist: applying it again fails.
  put_raw("manifest:bad", R"({"version":"bad","services":{)" +
                              service("web", "web.tar.gz", R"(,"depends_on":["ghost"])") +
                              R"(},"applied_at":"2100-01-01T00:00:00Z"})");
  // The year 2100 in applied_at makes the planted entry the newest. The unknown dependency is
  // found only when the manifest is applied again, after the store, hence a 500; overrides that
  // cannot be rendered get a 400 before it.
  auto set = post(*api, R"({"web":{"env":{"A":"2"}}})");
  EXPECT_EQ(set.status, 500);
  EXPECT_TRUE(body_of(set)["error"].get<std::string>().starts_with("Failed to set service overrides: Manifest error: "))
      << set.body;
  EXPECT_EQ(api->request("GET", "/api/services/overrides").status, 200);  // stored all the same
  auto clear = api->request("DELETE", "/api/services/overrides");
  EXPECT_EQ(clear.status, 500);
  EXPECT_TRUE(
      body_of(clear)["error"].get<std::string>().starts_with("Failed to clear service overrides: Manifest error: "))
      << clear.body;
  EXPECT_EQ(api->request("GET", "/api/services/overrides").status, 404);  // cleared all the same

  // GET decodes what the row holds, so a number in place of env fails there. The row is noticed
  // although it came from another connection and the previous GET found nothing.
  put_raw("service_overrides", R"({"web":{"env":5}})");
  auto get = api->request("GET", "/api/services/overrides");
  EXPECT_EQ(get.status, 500);
  EXPECT_TRUE(body_of(get)["error"].get<std::string>().starts_with(
      "Failed to get service overrides: State error: Failed to deserialize service overrides: "))
      << get.body;
}

// Overrides that the current manifest cannot be rendered with are refused before they are stored:
// the stored ones stay, and every manifest road goes on working.
TEST_F(OverrideRoutesTest, OverridesThatCannotRenderAreRefusedAndNotStored) {
  auto api = serve_api();
  // Overrides are checked by rendering them with the current manifest, so one has to be set for
  // the refusals below to happen.
  set_web();
  ASSERT_TRUE(run(orchestrator().start()));
  ASSERT_EQ(post(*api, R"({"web":{"env":{"A":"2"}}})").status, 204);
  const std::string stored = api->request("GET", "/api/services/overrides").body;

  // An unclosed tag in an env value and a partial in an argument. Both bodies decode as valid
  // overrides, so the refusal comes from the orchestrator as a JSON error with status 400, not as
  // the body reader's plain text.
  for (const char* bad : {R"({"web":{"env":{"X":"{{"}}})", R"({"web":{"args":["{{> part}}"]}})"}) {
    auto refused = post(*api, bad);
    EXPECT_EQ(refused.status, 400) << bad << ": " << refused.body;
    EXPECT_TRUE(body_of(refused)["error"].get<std::string>().starts_with("Template error: ")) << refused.body;
    EXPECT_EQ(api->request("GET", "/api/services/overrides").body, stored) << bad;
  }
  EXPECT_EQ(running_a(*api), "2");
  // A manifest set afterwards passes the pipeline with the overrides that stayed.
  const std::string manifest =
      R"({"version":"2","services":{)" + service("web", "web.tar.gz", R"(,"env":{"A":"3"})") + "}}";
  // The new manifest says A is "3", yet "2" runs afterwards: the stored override is merged over
  // the manifest's own env.
  auto set = api->request("POST", "/api/manifest", kJson, manifest);
  EXPECT_EQ(set.status, 201) << set.body;
  EXPECT_EQ(running_a(*api), "2");
}

TEST_F(OverrideRoutesTest, AChangeOnlyStoresWhileTheLoopIsStopped) {
  auto api = serve_api();
  set_web();
  // Only web is started; the orchestrator's start() is not called, so the loop stays stopped.
  ASSERT_TRUE(start_through_api(*api, "web"));
  const std::uint32_t pid = body_of(api->request("GET", "/api/services/web"))["status"]["pid"];
  remember(pid);
  // applied_at serves as the mark of the newest history entry: if the change had applied the
  // manifest again, it would differ.
  const auto before = orchestrator().store()->get_latest_manifest().value().value();

  ASSERT_EQ(post(*api, R"({"web":{"env":{"A":"2"}}})").status, 204);
  EXPECT_EQ(running_a(*api), "1");
  EXPECT_EQ(orchestrator().store()->get_latest_manifest().value().value().applied_at, before.applied_at);
  EXPECT_EQ(api->request("DELETE", "/api/services/overrides").status, 204);
  EXPECT_EQ(running_a(*api), "1");
  // The same PID, still alive, shows that neither the POST nor the DELETE restarted the service.
  EXPECT_TRUE(process_alive(pid));
  EXPECT_EQ(body_of(api->request("GET", "/api/services/web"))["status"]["pid"], pid);
}

TEST_F(OverrideRoutesTest, AChangeWhileTheLoopRunsIsAppliedAtOnce) {
  auto api = serve_api();
  set_web();
  ASSERT_TRUE(run(orchestrator().start()));
  // The first PID must be on disk before the change, because a_seen_by_new_process tells the new
  // process from the old by it.
  ASSERT_TRUE(eventually([&] { return written_pid("web") != 0; }));
  const std::uint32_t first = written_pid("web");

  // The running manifest has the new value when the answer comes; the loop then restarts web.
  ASSERT_EQ(post(*api, R"({"web":{"env":{"A":"2"}}})").status, 204);
  // Read once without polling, as the manifest is already replaced when the 204 arrives. The
  // restart follows later, so the next check polls.
  EXPECT_EQ(running_a(*api), "2");
  EXPECT_EQ(a_seen_by_new_process(first), "2");
  const std::uint32_t second = written_pid("web");
  EXPECT_TRUE(eventually([&] { return !process_alive(first); }));

  ASSERT_EQ(api->request("DELETE", "/api/services/overrides").status, 204);
  EXPECT_EQ(running_a(*api), "1");
  EXPECT_EQ(a_seen_by_new_process(second), "1");
  // Both changes passed the pipeline again: the history's newest entry is the platform-resolved
  // manifest, without the overrides.
  const Manifest latest = orchestrator().store()->get_latest_manifest().value().value();
  // The override "2" never entered the history, which is why the DELETE could bring back "1".
  EXPECT_EQ(latest.services.at("web").config.binary()->env.at("A"), "1");
}

TEST_F(OverrideRoutesTest, OverlappingChangesLeaveTheLastStoredValueRunning) {
  auto api = serve_api();
  set_web();
  ASSERT_TRUE(run(orchestrator().start()));
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      // The raw string is cut around the number: for i = 3 the body is {"web":{"env":{"A":"3"}}}.
      const std::string body = R"({"web":{"env":{"A":")" + std::to_string(i) + R"("}}})";
      if (post(*api, body).status == 204) ++answered;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered.load(), 8);
  // Which of the eight values wins is left open. What must hold is that the stored and the running
  // value agree: 5 stored with 3 running would mean that changes were applied in another order
  // than they were stored.
  const json stored = body_of(api->request("GET", "/api/services/overrides"));
  EXPECT_EQ(running_a(*api), stored["web"]["env"]["A"]);
}

// Readers that overlap changes see one stored document or the other, whole, and never an answer
// older than the change they follow; a non-canonical text stored by another program is answered
// in the written form.
TEST_F(OverrideRoutesTest, ReadersSeeOneWholeDocumentWhileChangesLand) {
  auto api = serve_api();
  // Builds 2000 services, svc-0 to svc-1999, all with the same value, so a mix of two documents
  // would show. to_json_text gives the form the server answers in, which lets bodies be compared
  // as text.
  auto many = [](const std::string& value) {
    ServiceOverrides out;
    for (int i = 0; i < 2000; ++i) out.services["svc-" + std::to_string(i)].env["K"] = value;
    return to_json_text(out);
  };
  const std::string first = many("first"), second = many("second");
  // Stored before the readers start; otherwise an early GET would get a 404 and count as torn.
  ASSERT_EQ(post(*api, first).status, 204);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        auto r = api->request("GET", "/api/services/overrides");
        if (r.status != 200 || (r.body != first && r.body != second)) ++torn;
        ++reads;
      }
    });
  }
  // Starts with second, because first is already stored; each of the six POSTs therefore changes
  // the document, and the last leaves first in place.
  for (int i = 0; i < 6; ++i) {
    const std::string& next = i % 2 == 0 ? second : first;
    EXPECT_EQ(post(*api, next).status, 204);
    // With no other writer, this thread must read back exactly what it has just posted.
    EXPECT_EQ(api->request("GET", "/api/services/overrides").body, next);
  }
  EXPECT_TRUE(eventually([&] { return reads.load() >= 8; }));
  // The readers are stopped and joined before the row below is planted, since they would count
  // that third document as torn.
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);

  // Extra spaces, b before a, an escaped letter and missing keys: the answer has the names sorted,
  // the letter as UTF-8 and the defaults filled in.
  put_raw("service_overrides", R"( {"b": {"args": ["-v"]}, "a": {"env": {"\u00e9": "x"}}} )");
  EXPECT_EQ(api->request("GET", "/api/services/overrides").body,
            R"({"a":{"env":{"é":"x"},"env_merge_strategy":"merge","args":[],"args_merge_strategy":"merge"},)"
            R"("b":{"env":{},"env_merge_strategy":"merge","args":["-v"],"args_merge_strategy":"merge"}})");
  EXPECT_EQ(api->request("DELETE", "/api/services/overrides").status, 204);
  EXPECT_EQ(api->request("GET", "/api/services/overrides").status, 404);
}

}  // namespace
}  // namespace corvane::api
