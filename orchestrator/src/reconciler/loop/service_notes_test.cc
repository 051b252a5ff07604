// What each event of a service (a stop or start on request, a start, a wait, an end, the loop's
// start and stop) makes the notes remember and forget.
#include "reconciler/loop/service_notes.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace corvane {
namespace {

Service named(const std::string& name, const std::string& source = "http://127.0.0.1:9/app.tar.gz") {
  Service s;
  s.name = name;
  s.source = source;
  return s;
}

// Notes of "api" with a failed start, a wait and an end.
struct Noted {
  // Both members are initialised before this body runs, so it can already use `api`. Every record
  // is made under that one name, and no stop is asked for.
  Noted() {
    const CorvaneError taken = CorvaneError::config("Port 1 is already in use");
    notes.start_ended(api, &taken);
    notes.waiting("api", "Waiting for dependency: dependency 'db' not found");
    notes.ended("api", EndedInstance{{}, now_utc(), now_utc(), "hash", "exited with status 1"});
  }
  ServiceNotes notes;
  const Service api = named("api");
};

// Each row applies its event to a fresh Noted, which begins with a start error, a wait and an end
// but no stop request; the first row pins that starting point.
TEST(ServiceNotesTest, EachEventForgetsWhatItMeans) {
  struct Case {
    const char* event;
    std::function<void(ServiceNotes&)> happen;
    // The expected answers, in the order they are checked below. `end_shown` and `end_kept` differ
    // because a stop request hides the end from shown_end while end still gives it.
    bool stopped, start_error, waiting, end_shown, end_kept;
  };
  const Service api = named("api");
  // An error marked UnderWay means the start goes on in the background, so it clears the earlier
  // failure instead of replacing it; the wait stays.
  const CorvaneError under_way =
      CorvaneError::service("api", "Download started in background").waiting(CorvaneError::Wait::UnderWay);
  const Case cases[] = {
      {"nothing", [](ServiceNotes&) {}, false, true, true, true, true},
      {"a stop is asked for", [](ServiceNotes& n) { n.stop_requested("api"); }, true, true, true, false, true},
      {"the stop's work",
       [](ServiceNotes& n) {
         // The request alone hides only the end; stopping then drops the start error and the wait
         // as well.
         n.stop_requested("api");
         n.stopping("api");
       },
       true, false, false, false, true},
      {"the stop is withdrawn",
       [](ServiceNotes& n) {
         // The request forgot nothing, so withdrawing it brings the hidden end back into view.
         n.stop_requested("api");
         n.run_requested("api");
       },
       false, true, true, true, true},
      {"a start succeeds",
       [&](ServiceNotes& n) {
         n.start_ended(api, nullptr);
         n.started("api");
       },
       false, false, false, true, true},
      {"a start sets its download going", [&](ServiceNotes& n) { n.start_ended(api, &under_way); }, false, false, true,
       true, true},
      {"the wait ends", [](ServiceNotes& n) { n.not_waiting("api"); }, false, true, false, true, true},
      {"the end is forgotten", [](ServiceNotes& n) { EXPECT_TRUE(n.forget_end("api")); }, false, true, true, false,
       false},
      {"the loop starts",
       [](ServiceNotes& n) {
         // Starting the loop drops the stop request, so the end shows again; the other notes stay.
         n.stop_requested("api");
         n.loop_started();
       },
       false, true, true, true, true},
      {"the loop stops",
       [](ServiceNotes& n) {
         // Stopping the loop keeps the stop request, unlike starting it, and drops the start error
         // and the wait.
         n.stop_requested("api");
         n.loop_stopped();
       },
       true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    Noted fresh;
    c.happen(fresh.notes);
    EXPECT_EQ(fresh.notes.stopped_on_request("api"), c.stopped);
    // This `api` is another object than the one whose start failed: equal content is enough to
    // match.
    EXPECT_EQ(fresh.notes.start_error("api", api).has_value(), c.start_error);
    EXPECT_EQ(fresh.notes.waiting_reason("api").has_value(), c.waiting);
    EXPECT_EQ(fresh.notes.shown_end("api").has_value(), c.end_shown);
    EXPECT_EQ(fresh.notes.end("api").has_value(), c.end_kept);
  }
}

TEST(ServiceNotesTest, AStartErrorBelongsToTheDefinitionThatFailed) {
  Noted noted;
  ServiceNotes& notes = noted.notes;
  const Service& api = noted.api;
  EXPECT_EQ(notes.start_error("api", api), "Configuration error: Port 1 is already in use");
  // Same name but another source, thus a changed definition, which has not failed yet.
  EXPECT_EQ(notes.start_error("api", named("api", "http://127.0.0.1:9/other.tar.gz")), std::nullopt);
  EXPECT_EQ(notes.start_error("web", named("web")), std::nullopt);
  const CorvaneError backoff = CorvaneError::network("retry later").waiting(CorvaneError::Wait::Backoff);
  // A Backoff error is a wait too, not a failure: it removes the "Port 1" error recorded before.
  notes.start_ended(api, &backoff);
  EXPECT_EQ(notes.start_error("api", api), std::nullopt);
}

TEST(ServiceNotesTest, OnlyTheEndsOfNamesLeftOutAreForgotten) {
  Noted noted;
  ServiceNotes& notes = noted.notes;
  // An end with every field empty still counts as an end.
  notes.ended("web", EndedInstance{});
  EXPECT_FALSE(notes.forget_end("db"));
  // The predicate says which names to keep: "api" stays, "web" is dropped and returned.
  const std::vector<std::string> forgotten = notes.forget_ends_unless([](const std::string& n) { return n == "api"; });
  EXPECT_EQ(forgotten, std::vector<std::string>{"web"});
  EXPECT_TRUE(notes.end("api"));
  EXPECT_FALSE(notes.end("web"));
}

}  // namespace
}  // namespace corvane
