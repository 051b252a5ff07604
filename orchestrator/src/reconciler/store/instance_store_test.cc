/*
 * Checks a store that keeps one JSON marker per service directory and a shared in-memory map of
 * the markers, by running it on a real temporary directory. A typical test seeds the disk with a
 * save or with raw marker text, calls a load, scan or delete, then compares the answer, the files
 * left behind and the captured log lines. Two clocks are in play: cache age and sweep intervals
 * follow a fake clock handed to the store, while file ages come from real timestamps that tests
 * set back by hand. One test changes file owners and forks a child that gives up root, so it has
 * to start as root.
 */
#include "reconciler/store/instance_store.h"

#include "reconciler/store/marker_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "reconciler/records/marker_json.h"
#include "reconciler/records/test_markers.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using log::Level;
using testing::binary_marker;
using testing::read_file;
using testing::static_marker;
using testing::TempDir;
using testing::write_file;

// Log expectations match this target together with the level and the full text, so rewording a
// message in the store means changing it here too.
constexpr std::string_view kTarget = "corvane::reconciler::store";

// A steady clock that tests move by hand.
std::chrono::steady_clock::time_point fake_now_value{std::chrono::hours(1)};
// A plain function, so its address can be handed to the store. It reads a global, which means a
// move of the clock is seen at the store's next call and also outlives the test that made it.
std::chrono::steady_clock::time_point fake_now() { return fake_now_value; }

// Sorted because directory iteration has no fixed order. Dot files are listed as well, so a
// temporary file left behind by a save makes an exact comparison fail.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so a
// plain private file gives exactly 0600. The path must exist, and a link is followed to its
// target.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs `body` in a child that has dropped to uid/gid 65534 (root ignores permission bits); true when
// the body returned true.
bool run_as_nobody(const std::function<bool()>& body) {
  // The child works on a copy of this process's memory: the body can use captured fixture state,
  // but whatever it changes or captures there is lost, and just the exit code comes back.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group has to go first, because once the user is no longer root the process may not
    // change its group. Exit code 2 marks a failed drop apart from a body that returned false; the
    // caller gets false for both.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  // Anything but a normal exit with code 0 counts as failure, so a child killed by a signal is not
  // mistaken for a pass.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes a raw marker file into `dir`.
void put_marker_file(const fs::path& dir, const std::string& text) { write_file(dir / "instance.json", text); }
// Writes a raw marker file for a service directory.
void put(const fs::path& services, const std::string& dir, const std::string& text) {
  put_marker_file(services / dir, text);
}

// Members are built before SetUp runs, so the sink already captures what the store logs while it
// is being created, which the first test relies on. They are destroyed in reverse order, so the
// store goes before the temporary directory it works in.
class InstanceStoreTest : public ::testing::Test {
 protected:
  // The clock is reset before the store is made, since an earlier test in the same process may
  // have moved it by hours.
  void SetUp() override {
    fake_now_value = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    store_ = InstanceStore::create(tmp_.path() / "data", &fake_now).value();
  }
  fs::path services() const { return tmp_.path() / "data" / "services"; }
  // Moves the store's notion of time and nothing else: file timestamps stay as they are, so tests
  // that need an old file must change the file itself.
  void advance(std::chrono::nanoseconds d) { fake_now_value += d; }

  TempDir tmp_;
  std::shared_ptr<InstanceStore> store_;
  log::CaptureSink sink_;
};

TEST_F(InstanceStoreTest, CreateMakesTheServicesDirectoryOrFails) {
  EXPECT_TRUE(fs::is_directory(services()));
  EXPECT_TRUE(
      sink_.contains(Level::Debug, kTarget, "Initialized InstanceStore at: " + (tmp_.path() / "data").string()));
  EXPECT_EQ(store_->marker_path("web"), services() / "web" / "instance.json");
  // A regular file where the data directory should be makes it impossible to create anything below
  // it. The error names the services directory that could not be made, not the root that was
  // passed in.
  write_file(tmp_ / "plain", "x");
  auto bad = InstanceStore::create(tmp_ / "plain");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CorvaneError::Kind::FileSystem);
  EXPECT_EQ(bad.error().path(), tmp_ / "plain" / "services");
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("Failed to create services directory: "));
}

TEST_F(InstanceStoreTest, SaveWritesAPrivateMarkerThatRoundTripsByteForByte) {
  const InstanceMarker original = binary_marker("web");
  ASSERT_TRUE(store_->save(original));
  EXPECT_EQ(original, binary_marker("web"));  // the caller's copy is not touched
  EXPECT_EQ(files_in(services() / "web"), std::vector<std::string>{"instance.json"});
  EXPECT_EQ(mode_of(services() / "web"), 0700u);
  EXPECT_EQ(mode_of(services() / "web" / "instance.json"), 0600u);
  const std::string text = read_file(services() / "web" / "instance.json");
  auto loaded = InstanceStore::load_marker_from_file(services() / "web" / "instance.json");
  ASSERT_TRUE(loaded);
  // Saving stamps a new update time into what is written. The comparison below therefore borrows
  // the loaded time and demands equality of everything else.
  EXPECT_GT(loaded->updated_at, original.updated_at);
  InstanceMarker expected = original;
  expected.updated_at = loaded->updated_at;
  EXPECT_EQ(*loaded, expected);
  // Writing the loaded marker again must give the very same text, so nothing is lost in parsing
  // and the writer's output is stable.
  EXPECT_EQ(write_marker_json(*loaded).value(), text);
  EXPECT_TRUE(sink_.contains(Level::Debug, kTarget, "Saved instance marker for service: web"));

  // Saving a marker of another type over the first must replace it whole: still one file, now with
  // the new type.
  ASSERT_TRUE(store_->save(static_marker("web")));
  EXPECT_EQ(files_in(services() / "web"), std::vector<std::string>{"instance.json"});
  EXPECT_EQ(InstanceStore::load_marker_from_file(services() / "web" / "instance.json")->service_type, "static");
}

// A check's result is saved without the syncs, but as atomically as any save: one whole file
// renamed into place, nothing left beside it, and the cache holds what was written.
TEST_F(InstanceStoreTest, AHealthOnlySaveReplacesTheMarkerWholeAndKeepsTheCacheCurrent) {
  InstanceMarker marker = binary_marker("web");
  ASSERT_TRUE(store_->save(marker));
  // The scan fills the cache first. A save into a cache that was never filled leaves it empty, and
  // the last check would then have no entry to look at.
  ASSERT_TRUE(store_->load_all_internal(false));
  marker.health.consecutive_failures = 2;
  ASSERT_TRUE(store_->save(marker, InstanceStore::Change::HealthOnly));
  EXPECT_EQ(files_in(services() / "web"), std::vector<std::string>{"instance.json"});
  EXPECT_EQ(mode_of(services() / "web" / "instance.json"), 0600u);
  auto loaded = InstanceStore::load_marker_from_file(services() / "web" / "instance.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->health.consecutive_failures, 2u);
  // Whole markers are compared, update time included, so the cache has to hold the stamped marker
  // that went to disk and not the caller's copy.
  EXPECT_EQ(store_->cached("web"), *loaded);
}

// A check that changes nothing but its times leaves the file alone once a scan has vouched for it:
// every load and scan answers the new times from memory, and the next save that changes more than
// the times writes the file again, times and all.
TEST_F(InstanceStoreTest, AHealthOnlySaveOfNewCheckTimesAloneIsKeptInMemory) {
  InstanceMarker marker = binary_marker("web");
  marker.health.status = HealthStatus::healthy();
  ASSERT_TRUE(store_->save(marker));
  const fs::path file = services() / "web" / "instance.json";
  // The first entry is the access time, left alone, and the second sets the modification time ten
  // seconds back. A file changed within the last second is not yet vouched for by its stamp, and
  // without this the save below would write it again.
  struct timespec old_times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  ASSERT_TRUE(store_->load_all_internal(false));  // reads the file and keeps its stamp
  const std::string on_file = read_file(file);

  // The status stays healthy and just the two check times differ from the saved marker, which is
  // the case that may skip the write.
  const Timestamp checked = marker.created_at + std::chrono::hours(1);
  marker.health.last_check = checked;
  marker.health.next_check = checked + std::chrono::seconds(10);
  ASSERT_TRUE(store_->save(marker, InstanceStore::Change::HealthOnly));
  EXPECT_EQ(read_file(file), on_file);
  // The first round asks with the cache allowed and the second without. Three seconds pass before
  // each scan, more than the two a cached map stays fresh, so both rounds look at the disk and
  // must still answer with the times held in memory.
  for (int scan = 0; scan < 2; ++scan) {
    auto loaded = store_->load("web");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->health, marker.health);
    advance(std::chrono::seconds(3));
    auto all = store_->load_all_internal(scan == 0);
    ASSERT_TRUE(all && (*all)->contains("web"));
    EXPECT_EQ((*all)->at("web").health, marker.health);
  }
  EXPECT_EQ(read_file(file), on_file);

  // A check that fails changes what is read from the record: written at once.
  marker.health.status = HealthStatus::unhealthy("refused");
  marker.health.consecutive_failures = 1;
  marker.health.next_check = checked + std::chrono::seconds(20);
  ASSERT_TRUE(store_->save(marker, InstanceStore::Change::HealthOnly));
  // Read straight from the file, past the store's cache, so this proves that the failed check
  // reached the disk.
  auto written = InstanceStore::load_marker_from_file(file);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->health, marker.health);

  // Fresh from its write the file has no stamp yet: new times alone are written too.
  marker.health.next_check = checked + std::chrono::seconds(30);
  // Without a stamp the call declines and leaves the cached marker as it was, so the save that
  // follows has to take the writing path.
  EXPECT_FALSE(store_->keep_check_times(marker));
  EXPECT_NE(store_->cached("web")->health, marker.health);
  ASSERT_TRUE(store_->save(marker, InstanceStore::Change::HealthOnly));
  EXPECT_EQ(InstanceStore::load_marker_from_file(file)->health, marker.health);
}

TEST_F(InstanceStoreTest, SaveRefusesInvalidMarkersBeforeTouchingTheDisk) {
  InstanceMarker unnamed = binary_marker("");
  auto r = store_->save(unnamed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Manifest error: Invalid instance marker: Service name cannot be empty");
  InstanceMarker typed = binary_marker("web");
  // The type is matched with its case, so a capital letter is enough to be refused.
  typed.service_type = "Binary";
  EXPECT_EQ(store_->save(typed).error().message(),
            "Invalid instance marker: Invalid service_type: 'Binary'. Must be 'binary' or 'static'");
  // Not even a service directory exists, so validation comes before any directory is made.
  EXPECT_TRUE(files_in(services()).empty());
}

TEST_F(InstanceStoreTest, SaveThatCannotBeWrittenCreatesNothing) {
  InstanceMarker m = binary_marker("web");
  // The byte 0xff cannot occur in UTF-8, so this path cannot be put into the JSON text.
  m.process->stdout_path = "/logs/\xff.log";
  auto r = store_->save(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Serialization error: Failed to serialize instance marker: path contains invalid UTF-8 characters");
  InstanceMarker huge = binary_marker("big");
  // The argument alone is as long as the limit of 16777216 bytes; its quotes and the other fields
  // push the text over it.
  huge.process->args.assign(1, std::string(kMaxMarkerFileSize, 'a'));
  EXPECT_EQ(store_->save(huge).error().message(),
            "Failed to serialize instance marker: marker text is larger than 16777216 bytes");
  // Both failures come from turning the marker into text, which therefore has to happen before the
  // service directory is created.
  EXPECT_TRUE(files_in(services()).empty());
}

TEST_F(InstanceStoreTest, FailedSaveRemovesItsTemporaryFileAndKeepsTheCache) {
  // This installs an empty cached map, so the last check can tell whether a failed save added an
  // entry to it.
  ASSERT_TRUE(store_->load_all_internal(false));
  // A directory that is not empty stands where the marker belongs. The temporary file can be
  // written beside it, and the save fails at its last step, the rename.
  fs::create_directories(services() / "web" / "instance.json" / "inner");
  // Temporary names carry a random version 4 UUID, so a missing cleanup would leave one more file
  // per round instead of overwriting the last one.
  for (int round = 0; round < 3; ++round) {
    auto r = store_->save(binary_marker("web"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CorvaneError::Kind::FileSystem);
    const std::string temp = r.error().path().filename().string();
    EXPECT_THAT(temp,
                ::testing::MatchesRegex(
                    "\\.instance\\.json\\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.tmp"));
    EXPECT_THAT(r.error().message(),
                ::testing::StartsWith("Failed to rename to " + (services() / "web" / "instance.json").string() + ": "));
  }
  EXPECT_EQ(files_in(services() / "web"), std::vector<std::string>{"instance.json"});
  // The clock has not moved since the first scan, so this is the cached map, still without the
  // marker whose save failed.
  EXPECT_TRUE(store_->load_all_internal(true).value()->empty());
}

TEST_F(InstanceStoreTest, ScanSweepsStaleTemporaryFilesOnly) {
  ASSERT_TRUE(store_->save(binary_marker("web")));
  // Both files carry names a save would give its temporary file. A recent one may belong to a save
  // still under way, so age decides: the first is set back two minutes and goes, the second was
  // just written and stays.
  const fs::path stale = services() / "web" / ".instance.json.0bd7b7d6-5bd5-4b0b-9a5f-6c1f1b0d4e21.tmp";
  const fs::path fresh = services() / "web" / ".instance.json.1bd7b7d6-5bd5-4b0b-9a5f-6c1f1b0d4e21.tmp";
  write_file(stale, "{");
  write_file(fresh, "{");
  write_file(services() / "web" / "notes.tmp", "mine");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  ASSERT_EQ(store_->load_all_internal(false).value()->size(), 1u);
  EXPECT_EQ(files_in(services() / "web"),
            (std::vector<std::string>{fresh.filename().string(), "instance.json", "notes.tmp"}));

  // Later scans sweep again only once a minute has passed since the last sweep.
  fs::last_write_time(fresh, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  // The file already looks two minutes old by the real clock, yet it stays while the fake clock
  // shows 59 seconds since the last sweep. One more second makes 60 and the sweep runs.
  advance(std::chrono::seconds(59));
  ASSERT_EQ(store_->load_all_internal(false).value()->size(), 1u);
  EXPECT_TRUE(fs::exists(fresh));
  advance(std::chrono::seconds(1));
  ASSERT_EQ(store_->load_all_internal(false).value()->size(), 1u);
  EXPECT_EQ(files_in(services() / "web"), (std::vector<std::string>{"instance.json", "notes.tmp"}));
}

// A scan takes an unchanged file's marker from the cache, but every kind of change to the file
// is read: written in place (same size or not, within the file times' tick), replaced, made bad,
// removed.
TEST_F(InstanceStoreTest, ScanReadsEveryChangedMarkerFile) {
  // The process id serves as the tracer that shows which version of the file a scan returned. Ids
  // with the same number of digits keep the text the same length.
  auto with_pid = [](std::uint32_t pid) {
    InstanceMarker marker = binary_marker("web");
    marker.process->pid = pid;
    return marker;
  };
  ASSERT_TRUE(store_->save(with_pid(4242)));
  const fs::path file = services() / "web" / "instance.json";
  // Moves the clock past the two seconds of cache freshness, so the scan has to look at the disk
  // although the cache is allowed. Nullopt stands for a failed scan as well as for a missing
  // marker.
  auto pid_after_scan = [&]() -> std::optional<std::uint32_t> {
    advance(std::chrono::seconds(3));
    auto all = store_->load_all_internal(true);
    if (!all || !(*all)->contains("web")) return std::nullopt;
    return (*all)->at("web").process->pid;
  };
  EXPECT_EQ(pid_after_scan(), 4242u);
  // A file untouched for a second is vouched for by its stamp from then on.
  struct timespec old_times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  // The first of these two scans meets the changed file time and the second finds it unchanged;
  // both must give the same id.
  EXPECT_EQ(pid_after_scan(), 4242u);
  EXPECT_EQ(pid_after_scan(), 4242u);

  auto rewrite_in_place = [&](std::uint32_t pid) {
    const std::string text = write_marker_json(with_pid(pid)).value();
    // Opening with truncation and without creating keeps the same inode, so the change has to be
    // noticed by something other than the file's identity.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  rewrite_in_place(4343);  // same length
  EXPECT_EQ(pid_after_scan(), 4343u);
  rewrite_in_place(123456);  // another length
  EXPECT_EQ(pid_after_scan(), 123456u);

  // The new file is built outside the services directory and then renamed over the marker, so the
  // same path now leads to another inode.
  const fs::path other = tmp_.path() / "other.json";
  write_file(other, write_marker_json(with_pid(777)).value());
  fs::rename(other, file);
  EXPECT_EQ(pid_after_scan(), 777u);

  write_file(file, "{");
  EXPECT_EQ(pid_after_scan(), std::nullopt);
  EXPECT_FALSE(fs::exists(file));  // healed
  // After the bad file has been removed the service can be saved and found again, so healing
  // leaves nothing behind that blocks the name.
  ASSERT_TRUE(store_->save(with_pid(888)));
  EXPECT_EQ(pid_after_scan(), 888u);
  fs::remove(file);
  EXPECT_EQ(pid_after_scan(), std::nullopt);
}

// A scan that finds every marker file as the cached map was read from hands out that map itself
// (nothing parsed, copied or logged again); a marker added, a directory turned into a link or a
// marker removed behind the store's back is seen by the next scan all the same.
TEST_F(InstanceStoreTest, AnUnchangedScanHandsOutTheCachedMapItself) {
  ASSERT_TRUE(store_->save(binary_marker("web")));
  ASSERT_TRUE(store_->save(binary_marker("api")));
  // A directory without a marker must not count as a change, or a host with one stopped service
  // would never get the cached map back.
  fs::create_directories(services() / "stopped");  // a service directory with its logs only
  write_file(services() / "stopped" / "stdout.log", "bye\n");
  struct timespec old_times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
  for (const char* name : {"web", "api"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (services() / name / "instance.json").c_str(), old_times, 0), 0);
  }
  auto scan = [&] {
    advance(std::chrono::seconds(3));
    return store_->load_all_internal(true).value();
  };
  // Holding this pointer keeps the first map alive for the whole test, so a new map cannot land at
  // the same address and pass for the old one.
  const std::shared_ptr<const MarkerMap> first = scan();
  ASSERT_EQ(first->size(), 2u);
  // Cleared because the first scan logged the very line whose absence is checked below.
  sink_.clear();
  const std::shared_ptr<const MarkerMap> second = scan();
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(scan().get(), first.get());
  EXPECT_FALSE(sink_.contains(Level::Info, kTarget, "Loaded instance marker for service: web"));

  // Written past the store, so the new directory has to be found by looking at the disk.
  put(services(), "db", write_marker_json(binary_marker("db")).value());
  const std::shared_ptr<const MarkerMap> third = scan();
  EXPECT_NE(third.get(), first.get());
  EXPECT_EQ(third->size(), 3u);
  EXPECT_TRUE(third->contains("db"));

  const fs::path outside = tmp_.path() / "outside";
  // The marker file itself is untouched by this move and is still reachable under its old path
  // through the link. Comparing file stamps along that path would not notice, so the directory has
  // to be checked too.
  fs::rename(services() / "api", outside);
  fs::create_directory_symlink(outside, services() / "api");
  const std::shared_ptr<const MarkerMap> fourth = scan();
  EXPECT_FALSE(fourth->contains("api"));
  EXPECT_TRUE(sink_.contains(Level::Warn, kTarget,
                             "Skipping service directory that is a symbolic link: " + (services() / "api").string()));
  fs::remove(services() / "web" / "instance.json");
  const std::shared_ptr<const MarkerMap> fifth = scan();
  EXPECT_FALSE(fifth->contains("web"));
  EXPECT_TRUE(fifth->contains("db"));
}

// A service directory that is a link is neither written through, read through, nor deleted in.
TEST_F(InstanceStoreTest, ServiceDirectoryThatIsALinkIsNeverFollowed) {
  const fs::path outside = tmp_.path() / "outside";
  // The file behind the link is a valid marker with the matching name, so it is the link alone
  // that makes the store refuse it.
  put_marker_file(outside, write_marker_json(binary_marker("web")).value());
  fs::create_directory_symlink(outside, services() / "web");

  auto saved = store_->save(binary_marker("web"));
  ASSERT_FALSE(saved);
  // The last part is the system's text for ELOOP. The error names the service directory, since
  // that is the step that failed.
  EXPECT_EQ(saved.error().to_string(), "File system error at '" + (services() / "web").string() +
                                           "': Failed to create service directory: Too many levels of symbolic links");
  EXPECT_TRUE(store_->load_all_internal(false).value()->empty());
  EXPECT_TRUE(sink_.contains(Level::Warn, kTarget,
                             "Skipping service directory that is a symbolic link: " + (services() / "web").string()));
  EXPECT_FALSE(store_->load("web").value());
  // Deleting reports success, just as it does when there is no marker, and the listing below shows
  // that the file behind the link is still there.
  EXPECT_TRUE(store_->delete_marker("web"));
  EXPECT_EQ(files_in(outside), std::vector<std::string>{"instance.json"});
  // A save that had followed the link would have left 0700 here, as it does with a real service
  // directory.
  EXPECT_EQ(mode_of(outside), 0755u);
}

TEST_F(InstanceStoreTest, ExistingServiceDirectoryBecomesPrivate) {
  fs::create_directories(services() / "web");
  ::chmod((services() / "web").c_str(), 0755);
  ASSERT_TRUE(store_->save(binary_marker("web")));
  EXPECT_EQ(mode_of(services() / "web"), 0700u);
}

TEST(MarkerFileTest, BadMarkerIsRemovedOnlyWhileItIsTheFileThatWasRead) {
  TempDir tmp;
  write_file(tmp / "instance.json", "{broken");
  // Reads and removals below go through this open directory and a file name; the full path is
  // passed along beside them.
  auto dir = open_directory(AT_FDCWD, tmp.path().c_str());
  ASSERT_TRUE(dir);
  auto first = read_marker_at(dir->get(), kMarkerFileName, tmp / "instance.json");
  ASSERT_FALSE(first);
  // A content failure carries the identity of the file that was read, which the removal needs in
  // order to recognise it.
  EXPECT_EQ(first.error().cause, MarkerReadError::Cause::Content);
  // A save replaces the file between the read and the removal: the new file stays.
  write_file(tmp / "replacement", write_marker_json(binary_marker("web")).value());
  fs::rename(tmp / "replacement", tmp / "instance.json");
  // Zero means that no error occurred, not that a file was removed: here the inode differs, so
  // nothing is done.
  EXPECT_EQ(remove_marker_if_same(dir->get(), first.error().id), 0);
  EXPECT_TRUE(fs::exists(tmp / "instance.json"));
  auto second = read_marker_at(dir->get(), kMarkerFileName, tmp / "instance.json");
  ASSERT_TRUE(second);
  write_file(tmp / "instance.json", "{broken again");  // rewritten in place: the same inode
  // The identity was taken while the file was good, and the file is still removed after its
  // content changed. It therefore follows the inode and not the text, and a rewrite in place does
  // not protect a file.
  EXPECT_EQ(remove_marker_if_same(dir->get(), second->id), 0);
  EXPECT_FALSE(fs::exists(tmp / "instance.json"));
  // A marker that is not there is no marker, not a read failure.
  auto missing = read_marker_at(dir->get(), kMarkerFileName, tmp / "instance.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().cause, MarkerReadError::Cause::Missing);
}

// A scan that began before a save must not install its older view: after every save, the cached
// marker is the one just saved.
TEST_F(InstanceStoreTest, CacheIsNeverOlderThanTheLastSave) {
  InstanceMarker marker = binary_marker("web");
  ASSERT_TRUE(store_->save(marker));
  std::atomic<bool> done{false};
  // With the cache refused, each turn is a full scan that tries to install its result, so scans
  // keep overlapping the saves below.
  std::thread scanner([&] {
    while (!done) (void)store_->load_all_internal(false);
  });
  int stale = 0;
  for (std::uint32_t pid = 1000; pid < 1200; ++pid) {
    marker.process->pid = pid;
    ASSERT_TRUE(store_->save(marker));
    // An older id here would mean that a scan which read the file before this save put its map in
    // place afterwards. A correct store gives a count of zero over the 200 saves, ids 1000 to
    // 1199.
    if (store_->load("web").value()->process->pid != pid) ++stale;
  }
  done = true;
  scanner.join();
  EXPECT_EQ(stale, 0);
}

TEST_F(InstanceStoreTest, NamesThatAreNotOnePlainComponentAreRefusedEverywhere) {
  // Seen from the services directory, "../outside" leads here. The directory is empty, and
  // deleting a service also removes its empty directory, so a name that slipped through would make
  // it vanish.
  fs::create_directories(tmp_.path() / "data" / "outside");
  write_file(services() / "instance.json", "{}");  // what delete("") would take for a marker
  // The last name is built with an explicit length of 3; without it the string would end at the
  // null byte and become the valid name "n".
  for (std::string name :
       std::vector<std::string>{"", ".", "..", "../outside", "a/b", "a\\b", "tab\tname", std::string("n\0l", 3)}) {
    InstanceMarker m = binary_marker(name);
    auto saved = store_->save(m);
    EXPECT_FALSE(saved) << name;
    auto deleted = store_->delete_marker(name);
    ASSERT_FALSE(deleted) << name;
    EXPECT_EQ(deleted.error().kind(), CorvaneError::Kind::Service);
    auto loaded = store_->load(name);
    // Loading differs from saving and deleting: a name that cannot belong to a service is answered
    // as having no marker, not as an error.
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
  }
  EXPECT_TRUE(fs::exists(services() / "instance.json"));
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "data" / "outside"));
  // None of the refused saves made a directory either.
  EXPECT_EQ(files_in(services()), std::vector<std::string>{"instance.json"});
}

TEST_F(InstanceStoreTest, DeleteRemovesTheMarkerAndAnEmptyDirectoryOnly) {
  ASSERT_TRUE(store_->save(binary_marker("web")));
  // The log file keeps this directory from being empty, so deleting the marker must leave the
  // directory and the log in place.
  write_file(services() / "web" / "stdout.log", "line\n");
  ASSERT_TRUE(store_->save(static_marker("site")));
  ASSERT_TRUE(store_->delete_marker("web"));
  EXPECT_EQ(files_in(services() / "web"), std::vector<std::string>{"stdout.log"});
  ASSERT_TRUE(store_->delete_marker("site"));
  EXPECT_FALSE(fs::exists(services() / "site"));
  // A directory that never had a marker is cleaned up all the same.
  fs::create_directories(services() / "empty");
  ASSERT_TRUE(store_->delete_marker("empty"));
  EXPECT_FALSE(fs::exists(services() / "empty"));
  // Deleting is idempotent: an unknown service gives success and even the usual log line, so that
  // line does not prove that a file existed.
  ASSERT_TRUE(store_->delete_marker("never"));
  EXPECT_TRUE(sink_.contains(Level::Info, kTarget, "Deleted instance marker for service: never"));
}

TEST_F(InstanceStoreTest, CacheIsFreshForLessThanTwoSecondsAndSharedNotCopied) {
  ASSERT_TRUE(store_->save(binary_marker("web")));
  // A save does not start a cache; that takes a load.
  EXPECT_EQ(store_->cached_all(), nullptr);
  auto first = store_->load_all_internal(true).value();  // no cache yet: a scan
  ASSERT_EQ(first->size(), 1u);
  // Maps already handed out are never changed in place. The save swaps in a changed copy, so a
  // reader can go on using its map without a lock.
  ASSERT_TRUE(store_->save(static_marker("site")));  // the cache gets a copy; `first` is unchanged
  EXPECT_EQ(first->size(), 1u);
  // Placed behind the store's back, so the number of entries tells a cached answer, 2, from a
  // fresh scan, 3.
  write_file(services() / "ghost" / "instance.json", write_marker_json(static_marker("ghost")).value());
  advance(std::chrono::milliseconds(1999));
  sink_.clear();
  auto cached = store_->load_all_internal(true).value();
  EXPECT_EQ(cached->size(), 2u);  // web and site, not ghost: no disk access
  EXPECT_EQ(store_->load_all_internal(true).value().get(), cached.get());
  EXPECT_EQ(store_->cached_all().get(), cached.get());  // the same map, without the pool
  EXPECT_TRUE(sink_.contains(Level::Debug, kTarget, "Returning cached instance markers (2 services)"));
  // Freshness counts from the last scan: 1999 ms and 1 ms make 2000 ms. If a save renewed it,
  // frequent saves could hide outside changes for good.
  advance(std::chrono::milliseconds(1));  // exactly 2 s: stale, even though saves changed entries
  EXPECT_EQ(store_->cached_all(), nullptr);
  auto scanned = store_->load_all_internal(true).value();
  EXPECT_EQ(scanned->size(), 3u);
  EXPECT_TRUE(sink_.contains(Level::Debug, kTarget, "Loaded 3 instance markers from disk"));
  ASSERT_TRUE(fs::remove(services() / "ghost" / "instance.json"));
  EXPECT_EQ(store_->load_all_internal(false).value()->size(), 2u);  // use_cache false always scans
  ASSERT_TRUE(store_->delete_marker("web"));
  // The clock stands still since the last scan, so this comes from the cache, and the delete must
  // have taken its entry out of it.
  EXPECT_EQ(store_->load_all_internal(true).value()->size(), 1u);
  EXPECT_EQ(scanned->size(), 3u);
}

TEST_F(InstanceStoreTest, SaveIntoAnEmptyCacheLeavesItEmptyAndSingleLoadsFillIt) {
  ASSERT_TRUE(store_->save(binary_marker("web")));
  ASSERT_TRUE(store_->save(static_marker("site")));
  auto web = store_->load("web").value();  // empty cache: read from disk, cache holds web alone
  ASSERT_TRUE(web);
  // One loaded marker is no full scan: a full load right after it still scans and finds both.
  EXPECT_EQ(store_->load_all_internal(true).value()->size(), 2u);
  // A cached marker is answered whatever its age and whatever the disk now says.
  ASSERT_TRUE(fs::remove(services() / "web" / "instance.json"));
  // An hour is far beyond the two seconds that bound a full load, but single loads do not look at
  // the age of their entry.
  advance(std::chrono::hours(1));
  EXPECT_TRUE(store_->load("web").value());
  EXPECT_TRUE(sink_.contains(Level::Debug, kTarget, "Returning cached instance marker for: web"));
  // A service without a marker is a successful answer with nothing in it, not an error.
  EXPECT_FALSE(store_->load("missing").value());
  EXPECT_TRUE(sink_.contains(Level::Debug, kTarget, "No instance marker found for: missing"));
}

TEST_F(InstanceStoreTest, CachedAnswersFromTheCacheAloneAndNeverReadsAFile) {
  ASSERT_TRUE(store_->save(binary_marker("web")));
  EXPECT_FALSE(store_->cached("web"));  // saved into an empty cache: nothing cached, and no file read
  ASSERT_TRUE(store_->load("web").value());
  ASSERT_TRUE(fs::remove(services() / "web" / "instance.json"));
  advance(std::chrono::hours(1));
  std::optional<InstanceMarker> cached = store_->cached("web");  // what load would give, whatever its age
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->service_name, "web");
  ASSERT_TRUE(store_->delete_marker("web"));
  EXPECT_FALSE(store_->cached("web"));
  // A name with a path in it finds nothing, with no error to handle.
  EXPECT_FALSE(store_->cached("../web"));
}

TEST_F(InstanceStoreTest, ScanHealsBadMarkersAndKeepsEverythingElse) {
  const std::string good = write_marker_json(binary_marker("good")).value();
  put(services(), "good", good);
  put(services(), "corrupt", "{not json");
  // The first 100 bytes of a valid marker, as an interrupted write in place might leave it.
  put(services(), "truncated", write_marker_json(binary_marker("truncated")).value().substr(0, 100));
  // Valid JSON, but a required field is missing; the parser reports this at the closing brace,
  // column 2.
  put(services(), "empty", "{}");
  InstanceMarker typed = static_marker("typed");
  typed.service_type = "service";
  put(services(), "typed", write_marker_json(typed).value());
  // A sound marker whose service name is not its directory's name. The directory decides, so the
  // marker is removed.
  put(services(), "other", write_marker_json(static_marker("someone")).value());
  // The byte 0xe9 is an accented letter in Latin-1, but followed by a quote it is not valid UTF-8.
  put(services(), "latin", "{\"service_name\": \"caf\xe9\"}");
  // One byte more than the limit, so the size alone gets it rejected.
  put(services(), "huge", std::string(kMaxMarkerFileSize + 1, ' '));
  // The directory name is not UTF-8 and is logged with one replacement character for each of its
  // two bytes. Such a directory is skipped and its marker is left alone.
  put(services(), "\xff\xfe", write_marker_json(static_marker("x")).value());
  put(services(), "back\\slash", write_marker_json(static_marker("back\\slash")).value());
  write_file(services() / "stray.txt", "not a directory");
  write_file(services() / "logs-only" / "stdout.log", "x\n");
  // Reading a directory fails as a read and says nothing about bad content, so it is kept, unlike
  // the corrupt files.
  fs::create_directories(services() / "dir-marker" / "instance.json");

  auto map = store_->load_all_internal(false);
  // Bad entries are logged and skipped one by one; they do not make the scan itself fail.
  ASSERT_TRUE(map) << map.error().to_string();
  ASSERT_EQ((*map)->size(), 1u);
  EXPECT_EQ((*map)->at("good").service_name, "good");
  EXPECT_TRUE(sink_.contains(Level::Info, kTarget, "Loaded instance marker for service: good"));

  const auto marker = [&](const std::string& dir) { return services() / dir / "instance.json"; };
  // Healing removes the marker file but keeps its directory, which may hold logs.
  for (std::string dir : {"corrupt", "truncated", "empty", "typed", "other", "latin", "huge"}) {
    EXPECT_FALSE(fs::exists(marker(dir))) << dir;
    EXPECT_TRUE(fs::is_directory(services() / dir)) << dir;
  }
  const std::string empty_path = marker("empty").string();
  EXPECT_TRUE(sink_.contains(Level::Error, kTarget,
                             "Failed to load instance marker from " + empty_path +
                                 ": Serialization error: Failed to parse marker file " + empty_path +
                                 ": missing field `service_name` at line 1 column 2. Skipping."));
  const std::string typed_path = marker("typed").string();
  EXPECT_TRUE(sink_.contains(Level::Error, kTarget,
                             "Failed to load instance marker from " + typed_path +
                                 ": Manifest error: Invalid marker in " + typed_path +
                                 ": Invalid service_type: 'service'. Must be 'binary' or 'static'. Skipping."));
  EXPECT_TRUE(sink_.contains(Level::Warn, kTarget,
                             "Service name mismatch in " + marker("other").string() +
                                 ": expected 'other', found 'someone'. Removing mismatched marker."));
  EXPECT_TRUE(sink_.contains_text("Failed to read marker file: stream did not contain valid UTF-8"));
  EXPECT_TRUE(sink_.contains_text("Failed to read marker file: file is larger than 16777216 bytes"));
  // Kept: a name that is not UTF-8 or not plain, stray files, log-only directories, unreadable markers.
  EXPECT_TRUE(
      sink_.contains(Level::Warn, kTarget,
                     "Skipping directory with invalid name: " + services().string() + "/\xEF\xBF\xBD\xEF\xBF\xBD"));
  EXPECT_TRUE(fs::exists(marker("\xff\xfe")));
  EXPECT_TRUE(fs::exists(marker("back\\slash")));
  EXPECT_TRUE(fs::exists(services() / "stray.txt"));
  EXPECT_TRUE(fs::exists(services() / "logs-only" / "stdout.log"));
  EXPECT_TRUE(fs::is_directory(marker("dir-marker")));
  EXPECT_TRUE(sink_.contains_text("Failed to read marker file: Is a directory"));
  // Directories with logs alone and stray files are normal, so they are passed over without a log
  // line.
  EXPECT_FALSE(sink_.contains_text("logs-only"));
  EXPECT_FALSE(sink_.contains_text("stray.txt"));
}

TEST_F(InstanceStoreTest, SingleLoadHealsTheSameWay) {
  put(services(), "corrupt", "[");
  put(services(), "other", write_marker_json(static_marker("someone")).value());
  // Bad content is logged, the file is removed, and the caller gets the same answer as for a
  // service with no marker.
  EXPECT_FALSE(store_->load("corrupt").value());
  EXPECT_FALSE(fs::exists(services() / "corrupt" / "instance.json"));
  EXPECT_TRUE(
      sink_.contains_text("Failed to load marker for corrupt: Serialization error: Failed to parse marker file"));
  EXPECT_FALSE(store_->load("other").value());
  EXPECT_FALSE(fs::exists(services() / "other" / "instance.json"));
  EXPECT_TRUE(sink_.contains(Level::Warn, kTarget,
                             "Service name mismatch in marker: expected 'other', found 'someone'. Removing marker."));
  // The name inside the mismatched file never becomes a key of its own.
  EXPECT_FALSE(store_->load("someone").value());
}

TEST_F(InstanceStoreTest, MissingServicesDirectoryFailsTheFullLoadOnly) {
  ASSERT_TRUE(store_->save(binary_marker("web")));
  ASSERT_TRUE(store_->load_all_internal(false));
  fs::remove_all(services());
  auto r = store_->load_all_internal(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path(), services());
  EXPECT_EQ(r.error().message(), "Failed to read services directory: No such file or directory");
  // The failed scan must not empty the cache. The clock has not moved since the good scan, so its
  // map is still fresh and the disk is not needed.
  EXPECT_EQ(store_->load_all_internal(true).value()->size(), 1u);  // cache unchanged and still fresh
}

TEST_F(InstanceStoreTest, UnreadableMarkersAreKeptAndFailedRemovalsAreLogged) {
  // The child needs the execute bit to pass through the temporary directory to the data below it;
  // it gets no right to list it.
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const fs::path data = tmp_.path() / "data";
  // The child creates its own store here and scans the services directory, so both directories are
  // handed to its user. Changing the owner takes root.
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(services().c_str(), 65534, 65534), 0);
  put(services(), "secret", write_marker_json(binary_marker("secret")).value());
  ::chmod((services() / "secret" / "instance.json").c_str(), 0600);  // root's, unreadable for the child
  put(services(), "locked", "{broken");
  ::chmod((services() / "locked").c_str(), 0755);  // root's directory: the child cannot unlink in it
  put(services(), "fine", write_marker_json(static_marker("fine")).value());
  ASSERT_EQ(::chown((services() / "fine").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((services() / "fine" / "instance.json").c_str(), 65534, 65534), 0);

  EXPECT_TRUE(run_as_nobody([&] {
    // The child needs its own sink and has to judge the log lines itself, since captured lines end
    // with its process.
    log::CaptureSink sink;
    auto store = InstanceStore::create(data).value();
    auto map = store->load_all_internal(false);
    if (!map || (*map)->size() != 1 || !(*map)->contains("fine")) return false;
    const std::string secret = (services() / "secret" / "instance.json").string();
    const std::string locked = (services() / "locked" / "instance.json").string();
    // A marker that cannot be read is neither absent nor corrupt: the single load fails.
    Result<std::optional<InstanceMarker>> unreadable = store->load("secret");
    // One conjunction covers the whole outcome: the unreadable marker is kept and its single load
    // fails with the read error, while the corrupt marker's failed removal is logged by the scan
    // and returned as an error by the delete.
    return sink.contains(Level::Error, kTarget,
                         "Failed to load marker for secret: File system error at '" + secret +
                             "': Failed to read marker file: Permission denied. Leaving the file in place.") &&
           sink.contains(Level::Debug, kTarget,
                         "Failed to remove corrupt marker file " + locked + ": Permission denied") &&
           !unreadable && unreadable.error().message() == "Failed to read marker file: Permission denied" &&
           !store->delete_marker("locked").has_value();
  }));
  // Checked from the parent on the real disk, because the child's word covers its answers and logs
  // and not the files it left.
  EXPECT_TRUE(fs::exists(services() / "secret" / "instance.json"));
  EXPECT_TRUE(fs::exists(services() / "locked" / "instance.json"));
  // The next load as root meets the same file again, and heals it.
  EXPECT_FALSE(store_->load("locked").value());
  EXPECT_FALSE(fs::exists(services() / "locked" / "instance.json"));
}

TEST_F(InstanceStoreTest, ReadersNeverSeeATornMarkerWhileSavesRun) {
  // The two versions differ by some 2000 arguments, so a reader that met a half-written file would
  // almost surely fail to parse it.
  InstanceMarker small = static_marker("web");
  InstanceMarker large = binary_marker("web");
  for (int i = 0; i < 2000; ++i) large.process->args.push_back("argument-" + std::to_string(i));
  ASSERT_TRUE(store_->save(small));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, faults{0};
  std::thread reader([&] {
    while (!done) {
      // This goes to the file each time, past the cache, which would otherwise hide a torn file.
      auto m = InstanceStore::load_marker_from_file(store_->marker_path("web"));
      if (!m) ++faults;
      ++reads;
    }
  });
  // Even turns write the large marker and odd ones the small, so the file grows and shrinks
  // between reads.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(store_->save(i % 2 ? small : large));
  while (reads < 50) std::this_thread::yield();
  // Stopping waits until at least 50 reads have been made, so a reader thread that started late
  // cannot let the test pass without having looked.
  done = true;
  reader.join();
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(files_in(services() / "web"), std::vector<std::string>{"instance.json"});
}

}  // namespace
}  // namespace corvane
