/*
 * Checks how a Reconciler is built, what its copies have in common, and how TimeCell stores a
 * moment. The construction tests look at the directories on disk, the log line and the exact error
 * text. The copy test writes through one handle and reads through the other, going through
 * LoopState where the Reconciler itself offers no access. Each test gets its own temporary
 * directory from the fixture, so what one leaves on disk cannot affect the next.
 */
#include "reconciler/loop/reconciler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/loop/reconciler_fixture.h"
#include "util/log.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ReconcilerTest : public testing::ReconcilerFixture {};

TEST_F(ReconcilerTest, WithConfigPreparesTheDirectoriesAndStartsNothing) {
  // The sink has to exist before the first call to reconciler(), because that call builds the
  // object and logs the line checked below.
  log::CaptureSink sink;
  Reconciler& r = reconciler();
  EXPECT_TRUE(fs::is_directory(tmp_ / "data" / "services"));
  EXPECT_TRUE(fs::is_directory(tmp_ / "cache"));
  // Construction must leave no file of this name behind in either directory.
  EXPECT_FALSE(fs::exists(tmp_ / "data" / ".corvane_test"));
  EXPECT_FALSE(fs::exists(tmp_ / "cache" / ".corvane_test"));
  EXPECT_TRUE(sink.contains(log::Level::Info, kReconcilerTarget,
                            "Initialized Reconciler with config: " + config().debug_string()));
  EXPECT_EQ(r.manifest(), nullptr);
  EXPECT_EQ(LoopState::heartbeat(r).get(), std::nullopt);
  EXPECT_EQ(LoopState::last_pass(r).get(), std::nullopt);
  EXPECT_FALSE(r.stopped_on_request("api"));
  EXPECT_FALSE(LoopState::loop(r).task.has_value());
  EXPECT_FALSE(LoopState::loop(r).token().is_cancelled());
  EXPECT_EQ(r.store()->data_dir(), tmp_ / "data");
  EXPECT_EQ(r.controller()->cache_dir(), tmp_ / "cache");
}

// Each case breaks a valid configuration and names the error expected from it. The match is on a
// substring, so message tails that depend on the parser or the system are left out.
TEST_F(ReconcilerTest, WithConfigFailsAtTheFirstBrokenCheck) {
  struct Case {
    const char* what;
    std::function<void(ReconcilerConfig&)> change;
    std::string error;
  };
  // Here the data directory itself is a real directory, so it gets past the check that stops the
  // plain file, and the failure comes only when its services directory is to be made.
  fs::create_directories(tmp_ / "blocked");
  testing::write_file(tmp_ / "blocked" / "services", "a file where the services directory belongs");
  testing::write_file(tmp_ / "plain-file", "x");
  const Case cases[] = {
      {"interval first",
       [](ReconcilerConfig& c) {
         // Both durations are bad, yet the error must name the interval, which pins the order of
         // the checks.
         c.reconcile_interval = "soon";
         c.forced_shutdown_timeout = "x";
       },
       "Configuration error: Invalid reconcile_interval 'soon': "},
      {"zero interval", [](ReconcilerConfig& c) { c.reconcile_interval = "0s"; },
       "Configuration error: Invalid reconcile interval: must be greater than 0"},
      {"permits", [](ReconcilerConfig& c) { c.max_parallel_downloads = 0; },
       "Configuration error: max_parallel_downloads must be greater than 0"},
      {"data file", [this](ReconcilerConfig& c) { c.data_dir = tmp_ / "plain-file"; },
       "File system error at '" + (tmp_ / "plain-file").native() + "': Data directory is not writable: "},
      {"services", [this](ReconcilerConfig& c) { c.data_dir = tmp_ / "blocked"; },
       "Failed to create services directory: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh configuration for each case, so one case's change never reaches the next. The last
    // two cases replace data_dir, which is why "d" must still be absent after the loop.
    ReconcilerConfig config{"5s", tmp_ / "d", tmp_ / "c", 3, "30s"};
    c.change(config);
    auto built = build(config);
    ASSERT_FALSE(built);
    EXPECT_THAT(built.error().to_string(), HasSubstr(c.error));
  }
  // The configuration checks come before any directory is made (only the last two cases made some).
  EXPECT_FALSE(fs::exists(tmp_ / "d"));
}

TEST_F(ReconcilerTest, CopiesShareEverythingButTheConfiguration) {
  // This is already a copy of the fixture's reconciler, so three handles share the state from here
  // on.
  Reconciler original = reconciler();
  Reconciler copy = original;
  auto manifest = std::make_shared<Manifest>();
  manifest->version = "1.0.0";
  original.set_manifest(manifest);
  EXPECT_EQ(copy.manifest(), manifest);

  const Timestamp pass = now_utc();
  const Clock::SteadyTime beat = std::chrono::steady_clock::now();
  // The writes go through the copy and the reads through the original, so a copy holding its own
  // cell would fail here.
  LoopState::heartbeat(copy).set(beat);
  LoopState::last_pass(copy).set(pass);
  EXPECT_EQ(LoopState::heartbeat(original).get(), beat);
  EXPECT_EQ(LoopState::last_pass(original).get(), pass);
  Service api;
  api.name = "api";
  const CorvaneError taken = CorvaneError::config("Port 1 is already in use");
  LoopState::notes(copy).start_ended(api, &taken);
  // The same definition is passed to both calls, because a start error is shown only while the
  // runtime hash matches the one that failed.
  EXPECT_EQ(original.start_failure("api", api), taken.to_string());
  copy.request_stop("api");
  EXPECT_TRUE(original.stopped_on_request("api"));
  original.withdraw_stop("api");
  EXPECT_FALSE(copy.stopped_on_request("api"));
  EXPECT_EQ(&copy.service_locks(), &original.service_locks());
  EXPECT_EQ(copy.store(), original.store());
  EXPECT_EQ(copy.controller(), original.controller());
  EXPECT_EQ(copy.discovery(), original.discovery());
  // Comparing addresses proves one shared loop object, where equal contents would not. The
  // configuration below is the opposite case: each handle has its own.
  EXPECT_EQ(&LoopState::loop(copy), &LoopState::loop(original));
  EXPECT_NE(&copy.config(), &original.config());

  // A snapshot taken before a replacement stays whole.
  auto snapshot = copy.manifest();
  original.set_manifest(nullptr);
  EXPECT_EQ(snapshot->version, "1.0.0");
  EXPECT_EQ(copy.manifest(), nullptr);
}

TEST(TimeCellTest, HoldsAnyMomentAndNoneAtFirst) {
  TimeCell cell;
  EXPECT_EQ(cell.get(), std::nullopt);
  // The epoch is in the list because a cell that used zero to mean "nothing set" would lose it,
  // and the two extremes would expose a conversion that overflows.
  const Timestamp moments[] = {Timestamp{}, now_utc(), Timestamp::max(), Timestamp::min()};
  for (Timestamp t : moments) {
    cell.set(t);
    ASSERT_TRUE(cell.get());
    EXPECT_LE(*cell.get() - t, std::chrono::nanoseconds(1));
  }
}

}  // namespace
}  // namespace corvane
