// The progress reports of a download: which chunks give a line and an event, for known sizes and
// for a download without one.
#include "update/download_progress.h"

#include <gtest/gtest.h>

#include "startup/startup_fakes.h"

namespace corvane::desktop {
namespace {

using namespace corvane::desktop::testing;

std::vector<std::string> feed(std::size_t chunks, std::size_t length, std::optional<std::uint64_t> total) {
  Transcript t;
  FakeConsole console(t);
  FakeEvents events(t);
  DownloadProgress progress(console, events);
  for (std::size_t i = 0; i < chunks; ++i) progress.on_chunk(length, total);
  return t.lines();
}

std::vector<std::string> report(int percentage, std::uint64_t received, std::uint64_t total) {
  const std::string r = std::to_string(received), p = std::to_string(percentage), n = std::to_string(total);
  return {"out Download progress: " + p + "% (" + r + "/" + n + ")",
          "event update-download-progress {\"downloaded\":" + r + ",\"percentage\":" + p + ",\"total\":" + n + "}"};
}

std::vector<std::string> reports(std::initializer_list<std::pair<int, std::uint64_t>> points, std::uint64_t total) {
  std::vector<std::string> lines;
  for (const auto& [p, received] : points) {
    for (auto& line : report(p, received, total)) lines.push_back(std::move(line));
  }
  return lines;
}

TEST(DownloadProgressTest, KnownSizeReportsEveryFivePointsAndAtTheEnd) {
  EXPECT_EQ(feed(4, 250, 1000), reports({{25, 250}, {50, 500}, {75, 750}, {100, 1000}}, 1000));
  const auto tenths = feed(100, 10, 1000);
  ASSERT_EQ(tenths.size(), 40u);  // twenty reports of a line and an event
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(tenths[2 * (i - 1)], report(5 * i, 50 * i, 1000)[0]);
  }
  EXPECT_EQ(feed(1, 1000, 1000), report(100, 1000, 1000));
  // Several steps of five points in one chunk give one report; 99.9 % is truncated to 99.
  EXPECT_EQ(feed(3, 333, 1000), reports({{33, 333}, {66, 666}, {99, 999}}, 1000));
  EXPECT_EQ(feed(2, 30, 1000), reports({{6, 60}}, 1000));
  // More than announced: past 100 % every 5 points, capped at 255.
  EXPECT_EQ(feed(3, 1000, 1000), reports({{100, 1000}, {200, 2000}, {255, 3000}}, 1000));
}

TEST(DownloadProgressTest, UnknownSizeCountsBytesWithoutEvents) {
  EXPECT_EQ(feed(3, 400, std::nullopt),
            (std::vector<std::string>{"out Downloaded: 400 bytes", "out Downloaded: 800 bytes",
                                      "out Downloaded: 1200 bytes"}));
}

}  // namespace
}  // namespace corvane::desktop
