/*
 * Runs Store against a real database file in a temporary directory and checks returned values, log
 * events and the rows left on disk. The fixture opens Stores on one "data" directory, while the
 * raw helpers use connections of their own, so a test can plant rows that Store would not write
 * and see keys that its listings leave out. Planting needs the table, so a Store is opened first.
 * A capture sink starts after the setup whose events should not count.
 */
#include "orchestrator/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/sqlite.h"
#include "orchestrator/store_test_util.h"
#include "testing/temp_dir.h"
#include "util/log.h"
#include "util/time.h"

namespace corvane {
namespace {

constexpr const char* kTarget = "corvane::orchestrator::store";

// Leaves applied_at alone, so a time found later on the stored copy comes from append_manifest.
Manifest manifest(std::string version, std::optional<std::string> source = std::nullopt) {
  Manifest m;
  m.version = std::move(version);
  m.source = std::move(source);
  return m;
}

// Keeps the list's order, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> versions(const std::vector<Manifest>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.version);
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  // Each call gives a separate Store on the same file. A failure is recorded with ADD_FAILURE
  // because gtest's ASSERT macros cannot be used in a function that returns a value; the caller
  // then gets null.
  std::shared_ptr<Store> open() {
    auto store = Store::with_config({dir_.path() / "data"});
    if (!store) ADD_FAILURE() << store.error().to_string();
    return store ? *store : nullptr;
  }
  // Writes a row behind the Store's back, as another program or an older build might have.
  void put_raw(const std::string& key, const std::string& value) {
    // The helper's ASSERT macros return only from the helper: a failed write marks the test
    // failed, but the test body runs on.
    testing_util::put_raw_row(dir_.path() / "data" / "corvane.db", key, value);
  }
  // Lists history and overrides keys alike, undecodable entries included. The order is SQLite's
  // text order, not the order of storing.
  std::vector<std::string> raw_keys() {
    auto db = sqlite::Database::open(dir_.path() / "data" / "corvane.db", 1000);
    auto stmt = db->prepare("SELECT key FROM kv ORDER BY key");
    std::vector<std::string> keys;
    while (stmt->step().value_or(false)) keys.emplace_back(stmt->column(0));
    return keys;
  }
  // A stored manifest entry's JSON with this applied_at text (or none).
  static std::string entry_json(const std::string& version, std::optional<std::string> applied_at) {
    // The texts go in unescaped, so they must hold no quotes or backslashes.
    std::string json = R"({"version":")" + version + R"(","services":{})";
    if (applied_at) json += R"(,"applied_at":")" + *applied_at + "\"";
    return json + "}";
  }
  testing::TempDir dir_;
};

// The history holds manifest sources (credentials in URLs) and override values byte for byte.
TEST_F(StoreTest, OnlyItsOwnerCanReadTheHistoryOrItsJournal) {
  // The mask keeps the set-ID and sticky bits too, so equality with 0700 or 0600 also shows that
  // none of them is set. A missing file gives 0, which matches no expected mode.
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  const auto data = dir_.path() / "data";
  const auto db = data / "corvane.db";
  // The returned Store is a temporary, gone before the next statement, so the modes are read with
  // no Store open.
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(mode(data), 0700u);
  EXPECT_EQ(mode(db), 0600u);

  // While a write is under way, SQLite's journal takes the database's mode.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  // The INSERT is what makes SQLite create the rollback journal; the transaction stays open so
  // that the file still exists when its mode is read. The ROLLBACK afterwards drops the row again.
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE; INSERT INTO kv VALUES('k', x'00');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(mode(db.native() + "-journal"), 0600u);
  sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(raw);

  // What an earlier build left readable is narrowed when the store opens.
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  std::filesystem::permissions(db, std::filesystem::perms(0644));
  // Created by hand, since the rollback-journal write above leaves no "-wal" file to widen.
  testing::write_file(db.native() + "-wal", "");
  std::filesystem::permissions(db.native() + "-wal", std::filesystem::perms(0644));
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(mode(data), 0700u);
  EXPECT_EQ(mode(db), 0600u);
  EXPECT_EQ(mode(db.native() + "-wal"), 0600u);
}

TEST_F(StoreTest, FreshDirectoryGetsTheFileAndAnEmptyTable) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "corvane.db"));
  EXPECT_EQ(store->list_manifests().value().size(), 0u);
  EXPECT_EQ(store->get_latest_manifest().value(), std::nullopt);
  EXPECT_EQ(store->get_service_overrides().value(), std::nullopt);
  EXPECT_TRUE(raw_keys().empty());
  // A second open of the same file finds the table in place.
  EXPECT_TRUE(Store::with_config({dir_.path() / "data"}).has_value());
}

TEST_F(StoreTest, OpenFailuresNameTheirStep) {
  // A plain file in the place of a parent directory makes the creation fail even for root, whom
  // permission bits would not stop.
  testing::write_file(dir_.path() / "file", "x");
  auto blocked = Store::with_config({dir_.path() / "file" / "data"});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), CorvaneError::Kind::State);
  EXPECT_TRUE(blocked.error().to_string().starts_with("State error: Failed to create database directory: "))
      << blocked.error().to_string();

  // SQLite reads the file's header only when a statement needs it, so opening succeeds and the
  // junk first shows when the write transaction begins. That is why the error carries that step's
  // prefix.
  testing::write_file(dir_.path() / "junk" / "corvane.db", std::string(4096, 'j'));
  auto junk = Store::with_config({dir_.path() / "junk"});
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().to_string(), "State error: Failed to begin write transaction: file is not a database");
}

TEST_F(StoreTest, EleventhEntryPrunesTheOldestAndReappendingMovesAnEntryToTheFront) {
  auto store = open();
  log::CaptureSink capture;
  // Ten entries exactly fill the limit, so none of these appends removes or logs anything.
  for (int v = 1; v <= 10; ++v) ASSERT_TRUE(store->append_manifest(manifest(std::to_string(v))));
  EXPECT_TRUE(capture.events().empty());
  ASSERT_TRUE(store->append_manifest(manifest("11")));
  EXPECT_TRUE(capture.contains(log::Level::Debug, kTarget, "Cleaned up 1 old manifest(s), keeping latest 10"));
  // The order follows applied_at, not the version text, by which "9" would stand ahead of "11".
  EXPECT_EQ(versions(store->list_manifests().value()),
            (std::vector<std::string>{"11", "10", "9", "8", "7", "6", "5", "4", "3", "2"}));

  capture.clear();
  // The same version replaces its own row, so the count stays at 10 and nothing is past the limit.
  ASSERT_TRUE(store->append_manifest(manifest("11")));
  EXPECT_TRUE(capture.events().empty());  // nothing removed

  // "5" stood seventh; its replacement gets a new applied_at and moves to the front, and the other
  // nine keep their order.
  auto stored = store->append_manifest(manifest("5", "/new/source.json"));
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->applied_at.has_value());
  const auto list = store->list_manifests().value();
  EXPECT_EQ(versions(list), (std::vector<std::string>{"5", "11", "10", "9", "8", "7", "6", "4", "3", "2"}));
  // Equality covers applied_at, so the time must come through the JSON text without losing
  // precision.
  EXPECT_EQ(list.front(), *stored);
  EXPECT_EQ(list.front().source, "/new/source.json");
  EXPECT_EQ(store->get_latest_manifest().value(), *stored);
}

TEST_F(StoreTest, AClockSteppedBackNeverPrunesTheNewEntry) {
  auto store = open();
  // Ten entries written while the clock was far ahead.
  for (int v = 1; v <= 10; ++v) {
    // Seconds run from 01 to 10, padded to the two digits RFC 3339 requires, so "1" is the oldest
    // entry and "10" the newest.
    put_raw(
        "manifest:" + std::to_string(v),
        entry_json(std::to_string(v), "2100-01-01T00:00:" + std::string(v < 10 ? "0" : "") + std::to_string(v) + "Z"));
  }
  // With the plain clock time, before 2100, this entry would sort eleventh and be pruned by its
  // own append. Instead it gets 1 µs after the newest, 00:00:10.000001, and "1" is removed.
  auto stored = store->append_manifest(manifest("now"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_GT(*stored->applied_at, *parse_rfc3339("2100-01-01T00:00:10Z"));
  const auto list = store->list_manifests().value();
  EXPECT_EQ(versions(list), (std::vector<std::string>{"now", "10", "9", "8", "7", "6", "5", "4", "3", "2"}));
  // And the next one comes after it again.
  auto next = store->append_manifest(manifest("later"));
  EXPECT_GT(*next->applied_at, *stored->applied_at);
  EXPECT_EQ(store->get_latest_manifest().value()->version, "later");
}

TEST_F(StoreTest, OrderOfEqualAndMissingTimesAndUndecodableEntries) {
  auto store = open();
  put_raw("manifest:b", entry_json("b", "2020-01-01T00:00:00Z"));
  put_raw("manifest:a", entry_json("a", "2020-01-01T00:00:00.000Z"));  // the same instant
  put_raw("manifest:c", entry_json("c", std::nullopt));
  // With its offset this is 2021-05-31T22:00:00.5Z, still later than a and b.
  put_raw("manifest:d", entry_json("d", "2021-06-01T00:00:00.5+02:00"));
  put_raw("manifest:bad", "{not json");
  put_raw("manifest:worse", std::string("\xff\xfe", 2));
  log::CaptureSink capture;
  // a and b tie because instants are compared, not their texts, so the key decides; c has no time
  // and comes last.
  EXPECT_EQ(versions(store->list_manifests().value()), (std::vector<std::string>{"d", "a", "b", "c"}));
  // One warning for each of the two undecodable rows, from this single listing.
  EXPECT_EQ(capture.events().size(), 2u);
  EXPECT_TRUE(capture.contains_text("Skipping undecodable history entry 'manifest:bad': "));

  // A corrupt row blocks neither opening, appending nor pruning, and stays stored.
  ASSERT_TRUE(Store::with_config({dir_.path() / "data"}).has_value());
  // Undecodable rows do not count towards the limit. With d, a, b and c present, n1 to n6 fill it
  // to 10; n7 to n10 then push out c, b, a and d in turn.
  for (int v = 1; v <= 10; ++v) {
    ASSERT_TRUE(store->append_manifest(manifest(std::string("n").append(std::to_string(v)))));
  }
  EXPECT_EQ(store->list_manifests().value().size(), 10u);
  const auto keys = raw_keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "manifest:bad"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "manifest:d"), 0);  // pruned as the oldest
}

TEST_F(StoreTest, VersionTextIsAKeyNeverSql) {
  auto store = open();
  const std::string hostile = "1.0: x'); DROP TABLE kv; --";
  ASSERT_TRUE(store->append_manifest(manifest(hostile)));
  ASSERT_TRUE(store->append_manifest(manifest("with spaces and : colons")));
  EXPECT_EQ(raw_keys(),
            (std::vector<std::string>{"manifest:1.0: x'); DROP TABLE kv; --", "manifest:with spaces and : colons"}));
  // Appended first, so it is the last in the newest-first list.
  EXPECT_EQ(store->list_manifests().value().back().version, hostile);
}

TEST_F(StoreTest, ServiceOverridesRoundTripClearAndCorruption) {
  auto store = open();
  log::CaptureSink capture;
  ServiceOverrides overrides;
  overrides.services["api"].env = {{"A", "1"}};
  overrides.services["api"].args_merge_strategy = MergeStrategy::Replace;
  ASSERT_TRUE(store->set_service_overrides(overrides));
  EXPECT_EQ(store->get_service_overrides().value(), overrides);
  EXPECT_TRUE(capture.contains(log::Level::Debug, kTarget, "Stored service overrides"));
  // The overrides key is not a history entry.
  EXPECT_TRUE(store->list_manifests().value().empty());
  ASSERT_TRUE(store->clear_service_overrides());
  ASSERT_TRUE(store->clear_service_overrides());  // none stored is no error
  EXPECT_EQ(store->get_service_overrides().value(), std::nullopt);
  // One event for the store and one for each clear, including the one that found nothing; the
  // reads log nothing.
  EXPECT_EQ(capture.events().size(), 3u);

  // Valid JSON of the wrong shape: it must give an error, not pass for "no overrides stored".
  put_raw("service_overrides", R"({"api":{"env":5}})");
  auto bad = store->get_service_overrides();
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().to_string().starts_with("State error: Failed to deserialize service overrides: "))
      << bad.error().to_string();
}

// The JSON of the stored overrides is what writing the decoded value gives, whatever the stored text
// looks like, shared while the stored text stays the same, and never older than the stored text,
// whoever wrote it.
TEST_F(StoreTest, ServiceOverridesJsonFollowsTheStoredText) {
  auto store = open();
  // Folds error, none and text into one string for easy comparison. The three stars go through the
  // Result, the optional and the shared pointer.
  auto json = [&]() -> std::string {
    auto got = store->get_service_overrides_json();
    if (!got) return "error: " + got.error().to_string();
    return *got ? ***got : std::string("none");
  };
  auto canonical = [&] { return to_json_text(store->get_service_overrides().value().value()); };
  EXPECT_EQ(json(), "none");
  // The cases cover an empty object, four keys written out, odd spacing with unsorted and unknown
  // keys, a repeated name, and escapes beyond ASCII. Each row replaces the last, so a text kept
  // from the previous round would show as a mismatch.
  for (const std::string& stored : {
           std::string("{}"),
           std::string(
               R"({"api":{"env":{"A":"1"},"env_merge_strategy":"merge","args":[],"args_merge_strategy":"merge"}})"),
           std::string(R"( { "b" : {"args":["-v"], "note": 1}, "a": {"env": {"Z": "\u00e9", "Y": "\"q\""}} } )"),
           std::string(R"({"api":{"args":["1"]},"api":{}})"),
           std::string(R"({"\u65e5\u672c":{"env":{"caf\u00e9":"\ud83d\ude00"}},"x":{"args":["a\tb\u0001"]}})"),
       }) {
    SCOPED_TRACE(stored);
    put_raw("service_overrides", stored);
    EXPECT_EQ(json(), canonical());
    // Compares addresses, not contents. Both shared pointers live until the comparison is done, so
    // equal addresses cannot come from reused memory.
    EXPECT_EQ(store->get_service_overrides_json().value()->get(),
              store->get_service_overrides_json().value()->get());  // one buffer, not a copy each
  }

  ServiceOverrides set;
  set.services["web"].args = {"--mine"};
  ASSERT_TRUE(store->set_service_overrides(set));
  EXPECT_EQ(json(), to_json_text(set));
  ASSERT_TRUE(store->clear_service_overrides());
  EXPECT_EQ(json(), "none");
  ASSERT_TRUE(store->set_service_overrides(set));
  ASSERT_EQ(json(), to_json_text(set));
  // A good text was handed out just before; the changed row must give its error rather than that
  // earlier text.
  put_raw("service_overrides", R"({"web":{"env":5}})");
  EXPECT_TRUE(json().starts_with("error: State error: Failed to deserialize service overrides: ")) << json();
  put_raw("service_overrides", to_json_text(set));
  EXPECT_EQ(json(), to_json_text(set));
  ASSERT_TRUE(store->reset());
  EXPECT_EQ(json(), "none");
}

TEST_F(StoreTest, ResetEmptiesEverything) {
  auto store = open();
  log::CaptureSink capture;
  ASSERT_TRUE(store->reset());  // an empty table
  ASSERT_TRUE(store->append_manifest(manifest("1")));
  ASSERT_TRUE(store->set_service_overrides(ServiceOverrides{}));
  // Pruning would leave this row in place, but reset must remove it too.
  put_raw("manifest:bad", "{");
  ASSERT_TRUE(store->reset());
  EXPECT_TRUE(raw_keys().empty());
  // Filters by message because storing the overrides logs an event as well.
  EXPECT_EQ(std::ranges::count_if(capture.events(),
                                  [](const log::Event& e) {
                                    return e.message == "Database store has been reset successfully" &&
                                           e.level == log::Level::Info;
                                  }),
            2);
  ASSERT_TRUE(store->append_manifest(manifest("2")));  // the table stays usable
}

TEST_F(StoreTest, ConcurrentAppendersThroughTwoConnectionsKeepTenDistinctTimes) {
  auto first = open();
  auto second = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      // Even threads share one Store and odd ones the other. Each Store's mutex orders only its
      // own calls, so between the two only SQLite's write lock does.
      auto& store = t % 2 == 0 ? first : second;
      for (int i = 0; i < 5; ++i) {
        auto r = store->append_manifest(manifest(std::to_string(t) + "." + std::to_string(i)));
        // The streamed part runs only when the expectation fails, so error() is not called on a
        // success.
        EXPECT_TRUE(r.has_value()) << r.error().to_string();
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto list = first->list_manifests().value();
  ASSERT_EQ(list.size(), 10u);
  std::set<Timestamp> times;
  // The set drops duplicates, so 10 remain only if no two appends took the same time. This needs
  // the newest time read and the new row written in one write transaction. Of the 30 distinct
  // versions, 20 have been pruned.
  for (const auto& m : list) times.insert(*m.applied_at);
  EXPECT_EQ(times.size(), 10u);
  EXPECT_EQ(raw_keys().size(), 10u);
  EXPECT_EQ(second->list_manifests().value(), list);
}

}  // namespace
}  // namespace corvane
