#include "reconciler/health/log_pattern_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "reconciler/health/test_runtime.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace corvane::health {
namespace {

std::string numbered_lines(int count, int match_at) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += i == match_at ? "server READY\n" : "line " + std::to_string(i) + "\n";
  return text;
}

class LogPatternProbeTest : public ::testing::Test {
 protected:
  Result<HealthStatus> probe(const std::string& pattern, bool indicates_health = true) {
    return probe_path(log_, pattern, indicates_health);
  }
  Result<HealthStatus> probe_path(std::optional<std::filesystem::path> path, const std::string& pattern,
                                  bool indicates_health = true) {
    HealthTarget target{"web", std::nullopt, std::move(path), 0};
    return runtime_.run(check_log_pattern(target, pattern, indicates_health, runtime_.pool()));
  }
  void write(const std::string& text) { corvane::testing::write_file(log_, text); }

  corvane::testing::TempDir dir_;
  std::filesystem::path log_ = dir_ / "stdout.log";
  testing::TestRuntime runtime_;
};

const HealthStatus kHealthy = HealthStatus::healthy();
HealthStatus not_found(const std::string& p) {
  return HealthStatus::unhealthy("Pattern '" + p + "' not found in logs");
}

TEST_F(LogPatternProbeTest, Window) {
  struct Case {
    std::string text;
    std::string pattern;
    bool indicates_health;
    HealthStatus want;
  } cases[] = {
      {numbered_lines(1500, 200), "READY", true, not_found("READY")},  // before the last 1000
      {numbered_lines(1500, 501), "READY", true, kHealthy},            // first line of the window
      {numbered_lines(1500, 600), "READY", true, kHealthy},
      {numbered_lines(1000, 1), "READY", true, kHealthy},
      {"a\nlast READY", "READY$", true, kHealthy},         // a last line without a line feed
      {"READY\r\nother\r\n", "^READY$", true, kHealthy},   // searched without its line end
      {"xREADYx\n", "^READY", true, not_found("^READY")},  // anchors are the line's
      {"", "READY", true, not_found("READY")},
      {"", "READY", false, kHealthy},
      {"", "", true, not_found("")},
      {"\n", "", true, kHealthy},  // the empty pattern matches any line
      {"panic: oh no\n", "panic", false, HealthStatus::unhealthy("Pattern 'panic' found in logs (indicates failure)")},
      {"ready\n", "READY", true, not_found("READY")},  // case-sensitive
      {"ready\n", "(?i)READY", true, kHealthy},
      {"caf\xC3\xA9 up\n", "caf. up", true, kHealthy},  // one character, not one byte
  };
  for (const Case& c : cases) {
    write(c.text);
    auto status = probe(c.pattern, c.indicates_health);
    ASSERT_TRUE(status) << status.error().to_string();
    EXPECT_EQ(*status, c.want) << c.pattern << " in " << ::testing::PrintToString(c.text.substr(0, 40));
  }
}

// Bytes that are not UTF-8, and a character split at the start of the file (as log rotation
// splits them), read as U+FFFD and do not fail the check.
TEST_F(LogPatternProbeTest, InvalidUtf8IsDecodedLossily) {
  struct Case {
    std::string text;
    std::string pattern;
    HealthStatus want;
  } cases[] = {
      {"\xFF\xFE garbage\nREADY\n", "READY", kHealthy},
      {"\xA9 tail of a split character\nREADY\n", "^\xEF\xBF\xBD tail", kHealthy},
      {"head of a split \xE2\x82", "split \xEF\xBF\xBD$", kHealthy},
      {"READY \xC0\x80\n", "READY", kHealthy},
      {"\xFF\n", "READY", not_found("READY")},
  };
  for (const Case& c : cases) {
    write(c.text);
    auto status = probe(c.pattern);
    ASSERT_TRUE(status) << status.error().to_string();
    EXPECT_EQ(*status, c.want) << ::testing::PrintToString(c.text);
  }
}

TEST_F(LogPatternProbeTest, PatternAndFileProblems) {
  log::CaptureSink sink;
  // An invalid pattern is reported first, whatever the file.
  for (const auto& path : {std::optional<std::filesystem::path>(log_), std::optional<std::filesystem::path>()}) {
    auto status = probe_path(path, "(unclosed");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->reason().starts_with("Invalid pattern: ")) << status->reason();
  }
  EXPECT_TRUE(sink.contains_text("Invalid regex pattern for log health check service=web pattern=(unclosed"));
  // Backreferences and look-around are refused when compiled.
  for (const char* pattern : {"(a)\\1", "a(?=b)"}) {
    auto status = probe(pattern);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->reason().starts_with("Invalid pattern: ")) << pattern;
  }

  EXPECT_EQ(probe_path(std::nullopt, "READY"), HealthStatus::unhealthy("No log file configured"));
  EXPECT_EQ(probe("READY"), HealthStatus::unhealthy("Log file not found"));  // never written
  ::symlink((dir_ / "gone").c_str(), log_.c_str());
  EXPECT_EQ(probe("READY"), HealthStatus::unhealthy("Log file not found"));  // dangling link
  EXPECT_TRUE(sink.contains_text("Log file not found for pattern health check service=web log_path="));
}

TEST_F(LogPatternProbeTest, UnreadableFileIsAnIoError) {
  // A directory in the log file's place opens but cannot be read.
  std::filesystem::create_directory(log_);
  auto status = probe("READY");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), CorvaneError::Kind::Io);
  EXPECT_TRUE(status.error().to_string().starts_with("I/O error: ")) << status.error().to_string();
  std::filesystem::remove(log_);

  // A FIFO in its place is refused at once instead of waiting for a writer in open().
  ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
  auto fifo = probe("READY");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().to_string(), "I/O error: Illegal seek");
  std::filesystem::remove(log_);

  if (::geteuid() != 0) {  // permissions do not stop root
    write("READY\n");
    ::chmod(log_.c_str(), 0);
    auto denied = probe("READY");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().to_string(), "I/O error: Permission denied");
  }
}

}  // namespace
}  // namespace corvane::health
