// Reconciler::list_service_logs over real log files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "manifest/manifest.h"
#include "reconciler/loop/reconciler_fixture.h"

namespace corvane::testing {
namespace {

// Puts a manifest with one service in place and writes real files where list_service_logs looks
// for them, under the data directory of the fixture's configuration.
class ServiceLogs : public ReconcilerFixture {
 protected:
  void set_manifest_with(const std::string& key) {
    auto m = std::make_shared<Manifest>();
    m->version = "1";
    Service s;
    s.name = key;
    m->services.emplace(key, s);
    reconciler().set_manifest(std::move(m));
  }
  // Makes the service's directory but not the file, so the caller decides what stands at that
  // path.
  std::filesystem::path log_file(const std::string& key, const std::string& file) {
    const auto dir = tmp_ / "data" / "services" / key;
    std::filesystem::create_directories(dir);
    return dir / file;
  }
  Result<std::vector<LogEntry>> logs(const std::string& key, std::uint64_t lines) {
    return run(reconciler().list_service_logs(key, lines));
  }
};

// Goes through the checks in the order the code makes them: no manifest, then a name the manifest
// lacks, then a known service without log files, which is an empty success and not an error.
TEST_F(ServiceLogs, NoManifestOrAnUnknownServiceFail) {
  auto none = logs("api", 10);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Manifest error: No manifest loaded");
  set_manifest_with("api");
  auto unknown = logs("web", 10);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "Service 'web' error: Service not found in manifest");
  auto empty = logs("api", 10);  // no files yet
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ServiceLogs, GivesTheNewestLinesOfStdoutThenStderr) {
  set_manifest_with("api");
  {
    // The inner block closes this stream, and so flushes it, before the logs are read.
    std::ofstream out(log_file("api", "stdout.log"));
    for (int i = 1; i <= 150; ++i) out << "out " << i << (i % 2 ? "\n" : "\r\n");
    // The last line has no newline and must still count as a line.
    std::ofstream(log_file("api", "stderr.log")) << "err 1\nerr 2\nerr 3";
  }
  auto entries = logs("api", 100);
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 103u);
  // The last 100 of 150 lines are 51 to 150, at indexes 0 to 99, and the three stderr lines follow
  // at 100 to 102.
  EXPECT_EQ((*entries)[0].message, "out 51");
  EXPECT_EQ((*entries)[0].level, "info");
  EXPECT_EQ((*entries)[0].source, LogSource::Stdout);
  EXPECT_EQ((*entries)[99].message, "out 150");
  EXPECT_EQ((*entries)[100].message, "err 1");
  EXPECT_EQ((*entries)[102].message, "err 3");
  EXPECT_EQ((*entries)[102].level, "error");
  EXPECT_EQ((*entries)[102].source, LogSource::Stderr);
  EXPECT_TRUE(logs("api", 0)->empty());
  // The largest possible count must simply mean all lines, 150 + 3, without overflowing.
  EXPECT_EQ(logs("api", UINT64_MAX)->size(), 153u);
}

TEST_F(ServiceLogs, BytesThatAreNotUtf8AreReplaced) {
  set_manifest_with("api");
  std::ofstream(log_file("api", "stdout.log")) << "ok\n\xff\xfe bad\n";
  auto entries = logs("api", 10);
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 2u);
  // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8, and the rest
  // of the line is kept.
  EXPECT_EQ((*entries)[1].message, "\xEF\xBF\xBD\xEF\xBF\xBD bad");
}

TEST_F(ServiceLogs, ALogPathThatIsNotAFileFails) {
  set_manifest_with("api");
  // A directory can be opened read-only, so the error comes from reading it and is not taken for a
  // missing file.
  std::filesystem::create_directories(log_file("api", "stdout.log"));
  auto entries = logs("api", 10);
  ASSERT_FALSE(entries);
  EXPECT_TRUE(entries.error().to_string().starts_with("I/O error: ")) << entries.error().to_string();
}

}  // namespace
}  // namespace corvane::testing
