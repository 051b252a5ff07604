#include "util/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace corvane::log {
namespace {

TEST(LogTest, LevelNames) {
  EXPECT_EQ(level_name(Level::Trace), "TRACE");
  EXPECT_EQ(level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(level_name(Level::Info), "INFO");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
  EXPECT_EQ(level_name(Level::Error), "ERROR");
}

TEST(LogTest, CaptureRecordsEveryLevelWhateverTheMinimum) {
  set_min_level(Level::Error);
  CaptureSink capture;
  trace("corvane::test", "t {}", 1);
  debug("corvane::test", "d {}", 2);
  info("corvane::test", "i {}", 3);
  warn("corvane::other", "w {}", "x");
  error("corvane::test", "e");
  set_min_level(Level::Info);

  const std::vector<Event> events = capture.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].level, Level::Trace);
  EXPECT_EQ(events[0].message, "t 1");
  EXPECT_TRUE(capture.contains(Level::Warn, "corvane::other", "w x"));
  EXPECT_FALSE(capture.contains(Level::Warn, "corvane::test", "w x"));
  EXPECT_FALSE(capture.contains(Level::Info, "corvane::test", "i"));
  EXPECT_TRUE(capture.contains_text("i 3"));
  EXPECT_FALSE(capture.contains_text("nothing"));
  capture.clear();
  EXPECT_TRUE(capture.events().empty());
}

TEST(LogTest, RegisteredSecretsAreWrittenAsStars) {
  CaptureSink capture;
  add_secret("s3cr3t");
  add_secret("s3cr3t");  // a second holder of the same text
  EXPECT_TRUE(shows_secret("xs3cr3tx"));
  EXPECT_FALSE(shows_secret("s3cr3"));
  info("corvane::test", "token=s3cr3t and again s3cr3ts3cr3t");
  remove_secret("s3cr3t");
  info("corvane::test", "still s3cr3t");  // the second holder keeps it hidden
  remove_secret("s3cr3t");
  EXPECT_FALSE(shows_secret("now s3cr3t"));
  info("corvane::test", "now s3cr3t");
  add_secret("");  // an empty text hides nothing
  info("corvane::test", "plain");
  remove_secret("");
  const std::vector<Event> events = capture.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "token=*** and again ******");
  EXPECT_EQ(events[1].message, "still ***");
  EXPECT_EQ(events[2].message, "now s3cr3t");
  EXPECT_EQ(events[3].message, "plain");
  add_secret("***");  // a secret that looks like its own replacement cannot loop
  EXPECT_EQ(redact_secrets("a***b"), "a***b");
  remove_secret("***");
}

TEST(LogTest, EnabledFollowsMinimumWithoutCapture) {
  set_min_level(Level::Warn);
  EXPECT_FALSE(enabled(Level::Info));
  EXPECT_TRUE(enabled(Level::Warn));
  {
    CaptureSink capture;
    EXPECT_TRUE(enabled(Level::Trace));
  }
  EXPECT_FALSE(enabled(Level::Debug));
  set_min_level(Level::Info);
}

// The environment is read at the first use of the log, so this runs in a freshly started copy of
// the test program.
TEST(LogDeathTest, EnvironmentSetsTheMinimumLevelAtFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("CORVANE_LOG", "DEBUG", 1);
  EXPECT_EXIT(std::exit(enabled(Level::Debug) && !enabled(Level::Trace) ? 0 : 1), testing::ExitedWithCode(0), "");
  setenv("CORVANE_LOG", "error", 1);
  EXPECT_EXIT(std::exit(enabled(Level::Error) && !enabled(Level::Warn) ? 0 : 1), testing::ExitedWithCode(0), "");
  setenv("CORVANE_LOG", "loud", 1);
  EXPECT_EXIT(std::exit(enabled(Level::Info) && !enabled(Level::Debug) ? 0 : 1), testing::ExitedWithCode(0), "");
  unsetenv("CORVANE_LOG");
}

// A type of ours whose text holds a line feed, as a formatter of a value from outside would give.
struct Forged {};

}  // namespace
}  // namespace corvane::log

template <>
struct fmt::formatter<corvane::log::Forged> : fmt::formatter<std::string_view> {
  auto format(const corvane::log::Forged&, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("a\nb", ctx);
  }
};

namespace corvane::log {
namespace {

// A value from outside (a manifest's version, a server's answer) cannot start a line of its own:
// every text argument, whatever its type, is escaped; our own format string and numbers are not.
TEST(LogTest, ArgumentsAreWrittenOnOneLine) {
  CaptureSink capture;
  const std::string version = "1.0\n2026-12-16T03:00:00.000000Z ERROR corvane::api: forged";
  const std::string_view view = "v\x1b[2J";
  const char* c_text = "c\r";
  char array[] = "arr\x7f";
  info("corvane::test", "version {}", version);
  info("corvane::test", "{} {} {} {} {}", view, c_text, array, "lit\n", '\n');
  info("corvane::test", "[{:>6}] [{:?}] {}", "a\tb", "q\n", Forged{});
  info("corvane::test", "ours\n{} {} {:x} {}", 42, 1.5, 255u, true);
  const std::vector<Event> events = capture.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "version 1.0\\n2026-12-16T03:00:00.000000Z ERROR corvane::api: forged");
  EXPECT_EQ(events[1].message, "v\\x1b[2J c\\x0d arr\\x7f lit\\n \\n");
  // The width applies to the value, then its text is escaped; the debug form has no control bytes left.
  EXPECT_EQ(events[2].message, "[   a\\x09b] [\"q\\n\"] a\\nb");
  EXPECT_EQ(events[3].message, "ours\n42 1.5 ff true");
}

TEST(LogTest, SeveralSinksAndThreads) {
  CaptureSink a;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) debug("corvane::test", "thread {} event {}", t, i);
    });
  }
  {
    // A sink that comes and goes while others write.
    CaptureSink b;
    info("corvane::test", "seen by both");
    EXPECT_TRUE(b.contains(Level::Info, "corvane::test", "seen by both"));
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(a.events().size(), 401u);
  EXPECT_TRUE(a.contains(Level::Debug, "corvane::test", "thread 3 event 99"));
}

}  // namespace
}  // namespace corvane::log
