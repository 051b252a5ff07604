// The updater against a feed and packages served on 127.0.0.1 and signed by the test: a newer
// version installs over the tree and asks for the restart; an equal or older one does nothing; a
// changed package, a changed trusted comment, a foreign key, a hostile archive and a package without
// the program are refused with the installed tree unchanged; a feed that never answers fails at the
// limit; one install at a time.
#include "update/feed_updater.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "reconciler/controller/test_http_server.h"
#include "startup/exit_cleanup.h"
#include "startup/startup_fakes.h"
#include "testing/eventually.h"
#include "update/check_for_updates.h"
#include "update/signing_fixtures.h"

namespace corvane::desktop {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FixtureEntry;
using corvane::testing::TempDir;
using corvane::testing::TestHttpServer;
using corvane::testing::TestResponse;
using corvane::testing::write_file;
using namespace corvane::desktop::testing;
using Lines = std::vector<std::string>;

// The updater with its restart recorded instead of run.
class TestUpdater : public FeedUpdater {
 public:
  using FeedUpdater::FeedUpdater;
  // Counts the call and returns a text, as a failed restart would, so the test process goes on and
  // the check comes to its end.
  std::string restart() override {
    ++restarts;
    return "not in a test";
  }
  std::atomic<int> restarts{0};
};

// Keeps the installed tree, the served packages and the trusted key of one test. The install tree
// is the only thing put under root, while archives are built in work, so any other name found
// under root was left there by an update.
class FeedUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(install / "corvane", "old program");
    write_file(install / "share/page.html", "old page");
    // Taken before any update runs; the refusal tests compare the tree with it afterwards.
    before = tree_snapshot(install);
  }

  // The trusted key is a parameter, so a test can sign with one key and trust another. The feed
  // limit is shortened to 5 seconds to keep a hanging feed from holding up the run.
  FeedUpdaterOptions options(const SigningKey& trusted) {
    return {.feed_url = server.url("/desktop/linux_x86_64/latest.json"),
            .platform = "linux-x86_64",
            .key = *parse_minisign_public_key(trusted.public_key()),
            .current_version = "1.1.0",
            .install_dir = install,
            .program = "corvane",
            .arguments = {"corvane"},
            .feed_timeout = 5s};
  }

  // Serves `entries` as the package of `version`, signed by `signer`; gives the package's bytes.
  std::string publish(const std::string& version, const std::vector<FixtureEntry>& entries, const SigningKey& signer,
                      bool legacy = false, bool sized = true) {
    const auto package = work / ("corvane-" + version + ".tar.gz");
    corvane::testing::build_archive(package, "tar.gz", entries);
    const std::string bytes = corvane::testing::read_file(package);
    // The signature is made over the archive file, and the bytes served are read from that same
    // file, so by default the two belong together.
    publish_signed(version, bytes, signer.sign(package, legacy), sized);
    return bytes;
  }
  // Takes bytes and signature separately, which lets the refusal cases serve a package that
  // differs from what was signed.
  void publish_signed(const std::string& version, const std::string& bytes, const std::string& signature,
                      bool sized = true) {
    TestResponse package{200, "OK", {}, bytes};
    package.unsized = !sized;
    server.set("/pkg/corvane-" + version + ".tar.gz", package);
    // The signature is put in the feed as base64. The second platform's entry has unusable values,
    // so a check that picked it by mistake would not install anything.
    const nlohmann::json feed = {
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-16T12:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server.url("/pkg/corvane-" + version + ".tar.gz")}, {"signature", to_base64(signature)}}},
          {"darwin-aarch64", {{"url", "https://example.invalid/x"}, {"signature", "x"}}}}}};
    server.set("/desktop/linux_x86_64/latest.json", {200, "OK", {{"Content-Type", "application/json"}}, feed.dump()});
  }

  const std::vector<FixtureEntry> kNewTree = {{.name = "corvane", .data = "new program", .mode = 0755},
                                              {.name = "share/page.html", .data = "new page"},
                                              {.name = "share/notes.txt", .data = "added"}};

  // What the install tree's directory holds beside the tree: nothing once an update has ended.
  std::vector<std::string> beside_install() {
    // Sorted because directory iteration has no fixed order, and the names are compared as a list.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Drives the whole check through the same entry point the application calls, with a transcript
  // of its own, so the lines returned belong to this run alone.
  Lines run_check(Updater& updater, bool answer = true) {
    Transcript t;
    FakeConsole console(t);
    FakeEvents events(t);
    FakeDialogs dialogs(t, answer);
    check_for_updates(
        {.updater = &updater, .version = "1.1.0", .console = console, .dialogs = dialogs, .events = events},
        /*show_dialogs=*/true);
    return t.lines();
  }

  TempDir root;
  // Initialised from root, which therefore has to be declared above it.
  std::filesystem::path install = root / "corvane-app";
  TempDir work;
  TestHttpServer server;
  SigningKey key;
  std::map<std::string, std::string> before;
};

TEST_F(FeedUpdaterTest, ANewerVersionInstallsOverTheTreeAndAsksForTheRestart) {
  // The second round uses the legacy signature form and a version of its own, so its package has a
  // different address from the first.
  for (bool legacy : {false, true}) {
    // Puts the old program back, since the first round has already replaced it; without this the
    // second round could pass without installing anything.
    write_file(install / "corvane", "old program");
    publish(legacy ? "1.3.0" : "1.2.0", kNewTree, key, legacy);
    TestUpdater updater(options(key));
    const Lines lines = run_check(updater);
    EXPECT_EQ(updater.restarts, 1) << ::testing::PrintToString(lines);
    // The old page is replaced and the file that only the package has is added, so the tree equals
    // the package's content exactly.
    EXPECT_EQ(tree_snapshot(install), (std::map<std::string, std::string>{{"corvane", "new program"},
                                                                          {"share", "dir"},
                                                                          {"share/notes.txt", "added"},
                                                                          {"share/page.html", "new page"}}));
    // The package's mode 0755 has to survive unpacking, or the restart could not run the program.
    EXPECT_EQ(std::filesystem::status(install / "corvane").permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    EXPECT_EQ(beside_install(), Lines{"corvane-app"});
  }
}

// The whole road in a child process, whose image the restart replaces: the new version is found,
// verified and installed, and the restart runs the installed tree's new program with this run's
// arguments.
TEST_F(FeedUpdaterTest, TheInstalledVersionIsRestartedInto) {
  // Lies outside the install tree, so the replacement of that tree cannot remove the proof that
  // the new program ran.
  const std::filesystem::path ran = work / "ran.txt";
  // In the shell $* leaves out the script's own name, so from the three arguments set below it
  // prints "--from old".
  const std::string program = "#!/bin/sh\necho \"new version $*\" > '" + ran.string() + "'\n";
  publish("1.2.0", {{.name = "corvane", .data = program, .mode = 0755}, {.name = "share/page.html", .data = "new"}},
          key);
  auto o = options(key);
  o.arguments = {(install / "corvane").string(), "--from", "old"};
  // Forked because a successful restart replaces the calling process's image, which would
  // otherwise be the test runner. The parent keeps the server and waits.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FeedUpdater updater(o);
    run_check(updater);  // returns only when no restart happened
    ::_exit(3);
  }
  int status = 0;
  // Replacing the image keeps the process id, so this waits for the new program as well. Status 0
  // is then the script's own; 3 would mean that the restart did not happen.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(corvane::testing::read_file(ran), "new version --from old\n");
  EXPECT_EQ(corvane::testing::read_file(install / "share/page.html"), "new");
}

TEST_F(FeedUpdaterTest, AnEqualOrOlderVersionIsNotOffered) {
  // Build metadata does not count in the comparison, so 1.1.0+build.7 equals 1.1.0, and the
  // pre-release 1.1.0-rc.1 comes before it. None of the five is strictly newer.
  for (const char* version : {"1.1.0", "1.1.0+build.7", "1.1.0-rc.1", "1.0.9", "0.9.0"}) {
    publish(version, kNewTree, key);
    TestUpdater updater(options(key));
    const auto found = updater.check();
    // Separates the two levels of the result: the check itself has to succeed, and then hold no
    // offer.
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << version;
  }
  // The smallest step up is offered, which shows that the feed is read properly and that the
  // refusals above come from the comparison.
  publish("1.1.1", kNewTree, key);
  const auto found = TestUpdater(options(key)).check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "1.1.1");
  // Checking alone changes nothing on disk, even when an offer was found.
  EXPECT_EQ(tree_snapshot(install), before);
}

TEST_F(FeedUpdaterTest, RefusedPackagesLeaveTheTreeAsItWas) {
  SigningKey foreign;
  // Each case publishes a 1.2.0 that is offered as usual and then fails at one step of the
  // install; error is the start of the expected text.
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string error;
  };
  const Case cases[] = {
      {"changed package",
       [&] {
         const auto package = work / "p.tar.gz";
         corvane::testing::build_archive(package, "tar.gz", kNewTree);
         const std::string signature = key.sign(package);
         std::string bytes = corvane::testing::read_file(package);
         // Flips a single bit in the middle after signing, so the length stays the same and only
         // the signature can tell the difference.
         bytes[bytes.size() / 2] ^= 1;
         publish_signed("1.2.0", bytes, signature);
       },
       "signature does not match the package"},
      {"changed trusted comment",
       [&] {
         const auto package = work / "p.tar.gz";
         corvane::testing::build_archive(package, "tar.gz", kNewTree);
         std::string signature = key.sign(package, false, "timestamp:1765800000");
         // Ten digits replace ten digits, so the signature text keeps its layout. The package
         // itself is unchanged, which leaves the signature over the comment as the one thing that
         // fails.
         signature.replace(signature.find("1765800000"), 10, "1765899999");
         publish_signed("1.2.0", corvane::testing::read_file(package), signature);
       },
       "trusted comment's signature does not verify"},
      {"foreign key", [&] { publish("1.2.0", kNewTree, foreign); }, "signature was made with key "},
      {"link out of the tree",
       [&] {
         // The link's target climbs two levels up from where it stands, out of the directory it is
         // unpacked into. The package is properly signed, so the refusal has to come from
         // unpacking.
         publish("1.2.0", {{.name = "corvane", .data = "new"}, {.name = "lib", .kind = "symlink", .data = "../../etc"}},
                 key);
       },
       "cannot unpack the update: "},
      {"no program", [&] { publish("1.2.0", {{.name = "share/page.html", .data = "x"}}, key); },
       "the update holds no program 'corvane'"},
      // The program installed beside others (a bin directory): swapping the directory would take
      // them away.
      {"an install directory holding more than the update",
       [&] { publish("1.2.0", {{.name = "corvane", .data = "new program", .mode = 0755}}, key); },
       "cannot put the update in place: " + install.string() + " holds 'share', which the update does not carry"},
  };
  for (const auto& c : cases) {
    c.publish();
    TestUpdater updater(options(key));
    const Lines lines = run_check(updater);
    EXPECT_EQ(updater.restarts, 0) << c.name;
    // The next check reads the last line but one, so there must be at least two.
    ASSERT_GE(lines.size(), 2u);
    // Compared by prefix because some texts go on with details that vary, such as the id of the
    // foreign key.
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("err Failed to download and install update: " + c.error))
        << c.name << ": " << lines[lines.size() - 2];
    EXPECT_TRUE(lines.back().starts_with("dialog error ok Update Error: Failed to install update: " + c.error))
        << c.name;
    EXPECT_EQ(tree_snapshot(install), before) << c.name;
    // A failed update must clear its work directory too, not just leave the tree alone.
    EXPECT_EQ(beside_install(), Lines{"corvane-app"}) << c.name;
  }
}

TEST_F(FeedUpdaterTest, AFeedThatNeverAnswersFailsAtTheLimit) {
  // The answer is held back for 60 seconds against a limit of 1 second, so the check can only end
  // by its timeout.
  server.set("/desktop/linux_x86_64/latest.json", {200, "OK", {}, "{}", 60s});
  auto o = options(key);
  o.feed_timeout = 1s;
  TestUpdater updater(o);
  const auto found = updater.check();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("Failed to download from '" + o.feed_url + "': ")) << found.error();
  // A feed without this platform's package, for a newer version, is a failed check too.
  server.set("/desktop/linux_x86_64/latest.json", {200, "OK", {}, R"({"version":"2.0.0","platforms":{}})"});
  // The version 2.0.0 is newer than 1.1.0, so the check gets as far as looking for a package and
  // fails there.
  EXPECT_EQ(updater.check().error(), "release 2.0.0 has no package for linux-x86_64");
}

TEST_F(FeedUpdaterTest, APackageThatStallsAfterItsHeadFailsAtTheStallLimitAndLeavesNothing) {
  const std::string bytes = publish("1.2.0", kNewTree, key);
  TestResponse stalled{200, "OK", {}, bytes};
  // The head arrives and the body does not. The limit for the whole download stays at its default,
  // so the stall limit of 1 second is what ends the wait.
  stalled.body_delay = 600s;
  server.set("/pkg/corvane-1.2.0.tar.gz", stalled);
  auto o = options(key);
  o.package_stall_limit = 1s;
  TestUpdater updater(o);
  const auto start = std::chrono::steady_clock::now();
  const Lines lines = run_check(updater);
  // Well before the hour of the whole download's limit, and without holding the install turn.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  ASSERT_FALSE(lines.empty());
  // The stall may be reported as a failed read or as a failed download, so either text is accepted
  // as long as it names the package's address.
  EXPECT_TRUE(lines.back().starts_with("dialog error ok Update Error: Failed to install update: Failed to read "
                                       "response from '" +
                                       server.url("/pkg/corvane-1.2.0.tar.gz") + "': ") ||
              lines.back().starts_with("dialog error ok Update Error: Failed to install update: Failed to download "
                                       "from '" +
                                       server.url("/pkg/corvane-1.2.0.tar.gz") + "': "))
      << lines.back();
  EXPECT_EQ(tree_snapshot(install), before);
  EXPECT_EQ(beside_install(), Lines{"corvane-app"});
  // The next install may begin: the stalled one gave its turn back.
  publish("1.2.0", kNewTree, key);
  // Empty callbacks are allowed here. Success also shows that the same updater object can be used
  // again after a failure.
  EXPECT_TRUE(updater.download_and_install(updater.check().value().value(), {}, {}));
}

TEST_F(FeedUpdaterTest, ProgressFollowsTheAnnouncedSizeOrCountsBytesWithoutOne) {
  // The unsized round serves the same package without announcing its length, so no percentage can
  // be worked out.
  for (bool sized : {true, false}) {
    const std::string bytes = publish("1.2.0", kNewTree, key, false, sized);
    TestUpdater updater(options(key));
    const Lines lines = run_check(updater);
    const auto starts = [&](const std::string& prefix) {
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    const std::string total = std::to_string(bytes.size());
    if (sized) {
      // With a known size every progress line has its event, so the counts must agree whatever
      // chunks the transfer was split into.
      EXPECT_EQ(starts("event update-download-progress"), starts("out Download progress: "));
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "event update-download-progress {\"downloaded\":" + total +
                              ",\"percentage\":100,\"total\":" + total + "}"),
                lines.end());
      EXPECT_EQ(starts("out Downloaded: "), 0);
    } else {
      EXPECT_EQ(starts("event "), 0);
      // The last count equals the package's full length, so no chunk was missed or counted twice.
      EXPECT_NE(std::find(lines.begin(), lines.end(), "out Downloaded: " + total + " bytes"), lines.end());
    }
    EXPECT_EQ(updater.restarts, 1);
  }
}

TEST_F(FeedUpdaterTest, OneInstallAtATime) {
  const auto package = work / "slow.tar.gz";
  corvane::testing::build_archive(package, "tar.gz", kNewTree);
  // Handed over as the key produced it: this test builds the offer itself and skips the feed,
  // where the signature is carried in base64.
  const std::string signature = key.sign(package);
  server.set("/slow.tar.gz", {200, "OK", {}, corvane::testing::read_file(package), 0ms, 2s});
  const AvailableUpdate update{
      .current_version = "1.1.0", .version = "1.2.0", .url = server.url("/slow.tar.gz"), .signature = signature};
  // Two separate objects, because the turn belongs to the process and not to one updater.
  TestUpdater first(options(key)), second(options(key));
  std::expected<void, std::string> first_result;
  std::thread running([&] { first_result = first.download_and_install(update, {}, {}); });
  // The turn is taken and the work directory made before the download starts, so a request at the
  // server proves that both exist.
  ASSERT_TRUE(corvane::testing::eventually([&] { return server.requests() >= 1; }));
  // While it downloads, its work directory beside the tree is one that the process's end removes.
  const auto held = paths_removed_at_exit();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].parent_path(), install.parent_path());
  EXPECT_TRUE(std::filesystem::is_directory(held[0]));
  const auto refused = second.download_and_install(update, {}, {});
  // Joined before first_result is read, since the other thread writes it; after the join its work
  // directory must be gone as well.
  running.join();
  EXPECT_TRUE(paths_removed_at_exit().empty());
  EXPECT_FALSE(std::filesystem::exists(held[0]));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "an update is already being installed");
  EXPECT_TRUE(first_result) << first_result.error();
  EXPECT_EQ(corvane::testing::read_file(install / "corvane"), "new program");
}

// Without an endpoint, a key that parses or a version that parses there is no updater, and the
// check ends without a word.
TEST(ConfiguredUpdaterTest, NeedsAnEndpointAKeyAndAVersion) {
  // The unchanged configuration gives an updater, so each refusal below is due to the one thing
  // broken in it.
  EXPECT_TRUE(configured_updater(generated_app_config(), {"corvane"}));
  // In turn: no endpoint at all, a key text whose second line is too short for a key, and a
  // version with a leading v, which is not a semantic version.
  const std::function<void(AppConfig&)> breaks[] = {
      [](AppConfig& c) { c.updater.endpoints.clear(); },
      [](AppConfig& c) { c.updater.pubkey = to_base64("untrusted comment: x\nRWQ=\n"); },
      [](AppConfig& c) { c.version = "v1.1.0"; },
  };
  for (const auto& broken : breaks) {
    AppConfig config = generated_app_config();
    broken(config);
    EXPECT_FALSE(configured_updater(config, {"corvane"}));
  }
}

}  // namespace
}  // namespace corvane::desktop
