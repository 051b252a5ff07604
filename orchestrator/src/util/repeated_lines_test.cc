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
      {"its kind forgotten", [] { forget_line({"a", "adopted"}); }, "a", "adopted", "adopted a", true},
      {"another kind kept", [] { forget_line({"a", "adopted"}); }, "a", "loaded", "adopted a", false},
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

}  // namespace
}  // namespace corvane::log
