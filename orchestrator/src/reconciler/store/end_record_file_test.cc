/*
 * Exercises the saving, loading and removing of end records against real files in a temporary
 * directory. Each test has InstanceStore::create make data/services, then places ended.json files
 * below it, either through save_end_record or by writing raw text or directories there. It then
 * checks the map that load_end_records returns, the captured log lines and what is left on disk.
 * Loading is not read-only: it deletes records that it rejects, so the order of planting, loading
 * and checking matters.
 */
#include "reconciler/store/end_record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "reconciler/records/test_markers.h"
#include "reconciler/store/instance_store.h"
#include "testing/temp_dir.h"
#include "util/log.h"
#include "util/utf8.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::TempDir;
using testing::write_file;

// The times mix whole, half and quarter seconds, so a round trip that dropped fractions would fail
// the equality checks made against this value.
EndedInstance sample_end() {
  EndedInstance ended;
  ended.restart = RestartInfo{2, at("2026-01-02T03:04:05Z"), at("2026-01-02T03:04:35.5Z"), 0};
  ended.started_at = at("2026-01-02T03:04:05.25Z");
  ended.ended_at = at("2026-01-02T03:04:06Z");
  ended.runtime_hash = std::string(64, 'a');
  ended.how = "Process was killed by signal 9 (SIGKILL)";
  return ended;
}

// The stat result is not checked: for a missing path the zeroed struct gives mode 0, which then
// fails the comparison with 0600 or 0700.
unsigned record_mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit
  // would also fail the comparison.
  return st.st_mode & 07777;
}

// The record outlives the marker of the instance that ended: it is what a restarted orchestrator
// reads to keep a service down.
TEST(EndRecordFile, OutlivesTheMarkerAndReadsBackWhole) {
  TempDir tmp;
  auto store = InstanceStore::create(tmp / "data").value();
  ASSERT_TRUE(store->save(testing::binary_marker("api")));
  ASSERT_TRUE(save_end_record(tmp / "data", "api", sample_end()));
  // delete_marker also tries to remove the service directory, which succeeds only when it is
  // empty; ended.json is what keeps it in place here.
  ASSERT_TRUE(store->delete_marker("api"));

  const fs::path file = tmp / "data/services/api/ended.json";
  EXPECT_EQ(record_mode_of(file), 0600u);
  EXPECT_EQ(record_mode_of(file.parent_path()), 0700u);
  const std::map<std::string, EndedInstance> loaded = load_end_records(tmp / "data");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at("api"), sample_end());
  // The store's scan sees no marker in a directory that holds only the record.
  EXPECT_TRUE(store->load_all_internal(false).value()->empty());

  ASSERT_TRUE(remove_end_record(tmp / "data", "api"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(load_end_records(tmp / "data").empty());
  EXPECT_TRUE(remove_end_record(tmp / "data", "api")) << "nothing to remove";
  EXPECT_TRUE(remove_end_record(tmp / "data", "never-ran")) << "no directory";
}

TEST(EndRecordFile, ABadRecordIsLoggedAndRemovedAndTheOthersStillLoad) {
  TempDir tmp;
  // Called for its effect on disk, which is to make data/services; the returned store is not kept.
  ASSERT_TRUE(InstanceStore::create(tmp / "data"));
  ASSERT_TRUE(save_end_record(tmp / "data", "good", sample_end()));
  const fs::path services = tmp / "data/services";
  // One bad record per way of failing; the name is also the service directory, so each message and
  // each removed file can be traced to its case.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not-json", "{"},
      {"not-an-object", "[1]"},
      {"another-service", R"({"service_name": "good", "runtime_hash": "h", "started_at": "2026-01-02T03:04:05Z",
         "ended_at": "2026-01-02T03:04:05Z", "how": "x", "restart": {"count": 0, "consecutive_failures": 0}})"},
      {"bad-time", R"({"service_name": "bad-time", "runtime_hash": "h", "started_at": "yesterday",
         "ended_at": "2026-01-02T03:04:05Z", "how": "x", "restart": {"count": 0, "consecutive_failures": 0}})"},
      {"negative-count",
       R"({"service_name": "negative-count", "runtime_hash": "h", "started_at": "2026-01-02T03:04:05Z",
         "ended_at": "2026-01-02T03:04:05Z", "how": "x", "restart": {"count": -1, "consecutive_failures": 0}})"},
      {"too-large", std::string(kMaxEndRecordSize + 1, ' ')},
  };
  for (const Case& c : cases) write_file(services / c.name / "ended.json", c.text);
  // Unknown keys are skipped, as in a marker.
  write_file(services / "extra/ended.json",
             R"({"service_name": "extra", "later": [1, {"a": null}], "runtime_hash": "h",
                 "started_at": "2026-01-02T03:04:05Z", "ended_at": "2026-01-02T03:04:06Z", "how": "x",
                 "restart": {"count": 1, "last_restart": null, "consecutive_failures": 0}})");
  // A service directory that is a link is not read.
  ASSERT_TRUE(save_end_record(tmp / "data", "target", sample_end()));
  fs::create_directory_symlink(services / "target", services / "linked");

  // Set up before the load, since the checks below look for lines that the load writes.
  log::CaptureSink sink;
  const std::map<std::string, EndedInstance> loaded = load_end_records(tmp / "data");
  // The three are good, target and extra; the six bad cases and the link add nothing.
  EXPECT_EQ(loaded.size(), 3u);
  EXPECT_TRUE(loaded.contains("good"));
  EXPECT_TRUE(loaded.contains("target"));
  ASSERT_TRUE(loaded.contains("extra"));
  EXPECT_EQ(loaded.at("extra").restart.count, 1u);
  EXPECT_FALSE(loaded.contains("linked"));
  for (const Case& c : cases) {
    EXPECT_TRUE(sink.contains_text(fmt::format("Cannot read the end record of service '{}'", c.name))) << c.name;
    EXPECT_FALSE(fs::exists(services / c.name / "ended.json")) << c.name;
  }
  // Had the load gone through the link, it would have found a record naming target under the name
  // linked, a mismatch of the kind that gets removed. The surviving file shows that this did not
  // happen.
  EXPECT_TRUE(fs::exists(services / "target/ended.json"));
}

// A directory at the record's name (with something in it) does not keep a record out: a load
// logs and removes it, and a save or a removal replaces it. A forged "how" of any length comes
// back cut to a short prefix, since it becomes the service's error text.
TEST(EndRecordFile, ADirectoryOrAnOverlongHowAtTheRecordsNameIsNoObstacle) {
  TempDir tmp;
  ASSERT_TRUE(InstanceStore::create(tmp / "data"));
  const fs::path services = tmp / "data/services";
  // Makes ended.json a directory that is awkward to remove: with mode 0500, inner denies its owner
  // the write permission needed to unlink the file inside, unless running as root. The file must
  // therefore be written before the chmod.
  auto plant_directory = [&](const std::string& name) {
    write_file(services / name / "ended.json/inner/file", "x");
    ::chmod((services / name / "ended.json/inner").c_str(), 0500);
  };
  plant_directory("loaded");
  plant_directory("saved");
  plant_directory("removed");
  EndedInstance forged = sample_end();
  // 27 bytes of ordinary text followed by 60000 letters, 60027 bytes in all; the save below still
  // has to succeed.
  forged.how = "Process exited with code 1 " + std::string(60000, 'A');
  ASSERT_TRUE(save_end_record(tmp / "data", "forged", forged));

  log::CaptureSink sink;
  const std::map<std::string, EndedInstance> loaded = load_end_records(tmp / "data");
  EXPECT_TRUE(sink.contains_text("Cannot read the end record of service 'loaded': a directory stands at its name"));
  EXPECT_FALSE(fs::exists(services / "loaded/ended.json"));
  ASSERT_TRUE(loaded.contains("forged"));
  EXPECT_LE(loaded.at("forged").how.size(), kQuotedPrefixBytes + 3);
  // The cut must drop the tail and keep the beginning, where the exit code stands.
  EXPECT_TRUE(loaded.at("forged").how.starts_with("Process exited with code 1 AAA"));

  ASSERT_TRUE(save_end_record(tmp / "data", "saved", sample_end()));
  EXPECT_EQ(load_end_records(tmp / "data").at("saved"), sample_end());
  ASSERT_TRUE(remove_end_record(tmp / "data", "removed"));
  EXPECT_FALSE(fs::exists(services / "removed/ended.json"));
}

TEST(EndRecordFile, NamesThatAreNotOnePlainComponentAreRefused) {
  TempDir tmp;
  ASSERT_TRUE(InstanceStore::create(tmp / "data"));
  // Joined to the services directory, the empty name and "." would mean that directory itself,
  // ".." its parent, "a/b" a nested directory, and the last would climb out.
  for (const char* name : {"", ".", "..", "a/b", "../escape"}) {
    Status saved = save_end_record(tmp / "data", name, sample_end());
    // This must stop the test on an unexpected success, because the next line reads an error that
    // only a failed Status holds.
    ASSERT_FALSE(saved) << name;
    EXPECT_EQ(saved.error().message(), "Invalid service name: not a single plain path component") << name;
  }
  EXPECT_FALSE(fs::exists(tmp / "escape"));
}

}  // namespace
}  // namespace corvane
