#include "util/repeated_lines.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::log {
namespace {

constexpr std::string_view kTarget = "corvane::test";

// Each step does something, then writes a line; the table says whether the line was written.
TEST(RepeatedLinesTest, WrittenFirstThenOnlyWhenChangedOrForgotten) {
  CaptureSink sink;
  struct Step {
    const char* what;
    std::function<void()> before;
    const char* service;
    const char* kind;
    const char* text;
    bool written;
  } steps[] = {
      {"first", [] { note_instance("a", "pid 1"); }, "a", "adopted", "adopted a", true},
      {"repeated", [] {}, "a", "adopted", "adopted a", false},
      {"same instance noted again", [] { note_instance("a", "pid 1"); }, "a", "adopted", "adopted a", false},
      {"another kind", [] {}, "a", "loaded", "adopted a", true},
      {"another service", [] {}, "b", "adopted", "adopted a", true},
      {"changed text", [] {}, "a", "adopted", "adopted a again", true},
      {"back to the old text", [] {}, "a", "adopted", "adopted a", true},
      {"a new instance", [] { note_instance("a", "pid 2"); }, "a", "adopted", "adopted a", true},
      {"another kind of the new instance", [] {}, "a", "loaded", "adopted a", true},
      {"its kind forgotten",
       [] {
         forget_line({"a", "adopted"});
       },
       "a", "adopted", "adopted a", true},
      {"another kind kept",
       [] {
         forget_line({"a", "adopted"});
       },
       "a", "loaded", "adopted a", false},
      {"the service forgotten", [] { forget_lines("a"); }, "a", "loaded", "adopted a", true},
      {"the other service kept", [] {}, "b", "adopted", "adopted a", false},
  };
  for (const Step& step : steps) {
    step.before();
    sink.clear();
    info_on_change(kTarget, {step.service, step.kind}, "{}", std::string(step.text));
    EXPECT_EQ(sink.contains(Level::Info, kTarget, step.text), step.written) << step.what;
  }
}

TEST(RepeatedLinesTest, ANewCaptureSeesEveryLineAfresh) {
  info_on_change(kTarget, {"a", "k"}, "line");
  CaptureSink sink;
  info_on_change(kTarget, {"a", "k"}, "line");
  EXPECT_TRUE(sink.contains(Level::Info, kTarget, "line"));
}

// A failure met on every pass: written when it appears and when its text changes, its end once,
// with the number of times it was met in all.
TEST(RepeatedLinesTest, ALastingFailureIsWrittenWhenItAppearsChangesAndEnds) {
  CaptureSink sink;
  const LineKey key{"a", "start"};
  struct Meeting {
    const char* text;
    bool written;
  } meetings[] = {{"port taken", true},
                  {"port taken", false},
                  {"port taken", false},
                  {"binary missing", true},
                  {"binary missing", false}};
  for (const Meeting& m : meetings) {
    sink.clear();
    EXPECT_EQ(failure_on_change(Level::Error, kTarget, key, "{}", std::string(m.text)), m.written) << m.text;
    EXPECT_EQ(sink.contains(Level::Error, kTarget, m.text), m.written) << m.text;
    EXPECT_EQ(sink.events().size(), m.written ? 1u : 0u) << m.text;
  }
  // Another service's failure of the same kind is its own.
  EXPECT_TRUE(failure_on_change(Level::Error, kTarget, {"b", "start"}, "port taken"));

  sink.clear();
  failure_ended(kTarget, key, "Service 'a'", "passes");
  EXPECT_TRUE(sink.contains(Level::Info, kTarget, "Service 'a' no longer fails after 5 passes (last: binary missing)"));
  sink.clear();
  failure_ended(kTarget, key, "Service 'a'", "passes");  // ended already: nothing more
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(failure_on_change(Level::Error, kTarget, key, "port taken"));  // a new failure

  // Gone services are forgotten without a line; kept ones stay.
  forget_failures_unless("start", [](std::string_view service) { return service == "b"; });
  EXPECT_TRUE(failure_on_change(Level::Error, kTarget, key, "port taken"));
  EXPECT_FALSE(failure_on_change(Level::Error, kTarget, {"b", "start"}, "port taken"));

  // The end with its subject as a format, once every failure has ended as before it.
  sink.clear();
  failure_ended(kTarget, {"b", "start"}, "passes", "Service '{}'", std::string("b"));
  failure_ended(kTarget, key, "passes", "Service '{}'", std::string("a"));
  EXPECT_TRUE(sink.contains(Level::Info, kTarget, "Service 'b' no longer fails after 2 passes (last: port taken)"));
  EXPECT_TRUE(sink.contains(Level::Info, kTarget, "Service 'a' no longer fails after 1 passes (last: port taken)"));
  sink.clear();
  failure_ended(kTarget, key, "passes", "Service '{}'", std::string("a"));
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(failure_on_change(Level::Error, kTarget, key, "port taken"));  // recorded afresh after none was
  sink.clear();
  failure_ended(kTarget, key, "passes", "Service '{}'", std::string("a"));
  EXPECT_TRUE(sink.contains(Level::Info, kTarget, "Service 'a' no longer fails after 1 passes (last: port taken)"));
}

// Told apart by its form, a failure whose figures change is written once; another form is
// written, and the end line gives the last message and every meeting.
TEST(RepeatedLinesTest, AFailureOfOneFormIsOneFailureWhateverItsFigures) {
  CaptureSink sink;
  const LineKey key{"a", "download"};
  struct Meeting {
    const char* text;
    bool written;
  } meetings[] = {{"Network error: HTTP 404 Not Found from 'http://h:8/a'", true},
                  {"Network error: HTTP 500 Internal Server Error from 'http://h:8/a'", false},
                  {"Network error: Failed to read response from 'http://h:8/a': 12 bytes remaining", true},
                  {"Network error: Failed to read response from 'http://h:8/a': 3456 bytes remaining", false},
                  {"No space left on device", true}};
  for (const Meeting& m : meetings) {
    sink.clear();
    EXPECT_EQ(failure_of_form_on_change(Level::Warn, kTarget, key, failure_form(m.text), "{}", std::string(m.text)),
              m.written)
        << m.text;
    EXPECT_EQ(sink.contains(Level::Warn, kTarget, m.text), m.written) << m.text;
  }
  EXPECT_EQ(failure_form("Network error: HTTP 404 Not Found"), "Network error: HTTP ");
  EXPECT_EQ(failure_form("Service 'a' error: at '/x/1' bad"), "Service '' error: at '' bad");
  EXPECT_EQ(failure_form("no figures, \"1\" unclosed 'quote"), "no figures, \"\" unclosed '");
  sink.clear();
  failure_ended(kTarget, key, "Download", "attempts");
  EXPECT_TRUE(
      sink.contains(Level::Info, kTarget, "Download no longer fails after 5 attempts (last: No space left on device)"));
}

}  // namespace
}  // namespace corvane::log
