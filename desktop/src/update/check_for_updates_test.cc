// The update check's roads over a fake updater: every line and dialog of each, in order, with and
// without the informational dialogs.
#include "update/check_for_updates.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "startup/startup_fakes.h"

namespace corvane::desktop {
namespace {

using namespace corvane::desktop::testing;
using Lines = std::vector<std::string>;

// Stands in for the real updater by returning whatever a test stores in found and installed.
// Install and restart write to the shared transcript, so their place among the console lines,
// dialogs and events can be compared; check() leaves no line of its own. The install reports its
// chunks and the end of the download even when installed holds an error, so a failing test sees
// the download first and the failure after it.
class FakeUpdater : public Updater {
 public:
  explicit FakeUpdater(Transcript& t) : t_(t) {}
  std::expected<std::optional<AvailableUpdate>, std::string> check() override { return found; }
  std::expected<void, std::string> download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                                        const std::function<void()>& on_downloaded) override {
    t_.add("install " + update.version);
    // The first number is the chunk's own length, not a running total: 600 and then 400 of 1000
    // are reported as 60% and 100%.
    on_chunk(600, 1000);
    on_chunk(400, 1000);
    on_downloaded();
    return installed;
  }
  std::string restart() override {
    // A restart gives text only when it fails, so a fixed text lets a test follow the road to its
    // very last line.
    t_.add("restart");
    return "exec refused";
  }
  // By default nothing newer is found: nullopt is a check that succeeded, while an unexpected
  // value is one that failed.
  std::expected<std::optional<AvailableUpdate>, std::string> found = std::nullopt;
  // A default-constructed expected of void is a success, so a test sets this only to make the
  // install fail.
  std::expected<void, std::string> installed;

 private:
  Transcript& t_;
};

// One check with its own fakes. The transcript is declared first because the fakes after it are
// constructed with a reference to it.
struct CheckRun {
  Transcript t;
  FakeConsole console{t};
  FakeEvents events{t};
  FakeUpdater updater{t};
  Lines go(bool show_dialogs, bool answer = true, bool with_updater = true) {
    // Built anew for each call, because the answer to the yes/no question goes in through the
    // constructor.
    FakeDialogs dialogs(t, answer);
    check_for_updates({.updater = with_updater ? &updater : nullptr,
                       .version = "1.1.0",
                       .console = console,
                       .dialogs = dialogs,
                       .events = events},
                      show_dialogs);
    return t.lines();
  }
};

const AvailableUpdate kOffer{.current_version = "1.1.0", .version = "1.2.0", .url = "u", .signature = "s"};

// A package address of 100,000 characters reaches the error texts: the dialog and the line carry a
// short prefix of it.
TEST(CheckForUpdatesTest, AnErrorCarryingAHugeFeedAddressIsShownAndLoggedByAPrefix) {
  const std::string url = "https://x/" + std::string(100'000, 'a') + ".tar.gz";
  CheckRun run;
  run.updater.found = kOffer;
  run.updater.installed = std::unexpected("Failed to download from '" + url + "': Couldn't connect to server");
  const Lines lines = run.go(true);
  // Both texts are found by how they begin, so this test does not depend on the progress lines
  // before them.
  const auto dialog =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("dialog error"); });
  const auto logged =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("err "); });
  ASSERT_NE(dialog, lines.end());
  ASSERT_NE(logged, lines.end());
  // The address alone is over 100,000 characters, so a length below 1200 is possible only if the
  // text was cut.
  EXPECT_LT(dialog->size(), 1200u);
  EXPECT_LT(logged->size(), 1200u);
  EXPECT_TRUE(dialog->starts_with(
      "dialog error ok Update Error: Failed to install update: Failed to download from 'https://x/aaa"));
}

TEST(CheckForUpdatesTest, NothingNewAndAFailedCheckShowDialogsOnlyWhenAsked) {
  // Each expectation runs on a fresh temporary CheckRun, so no lines carry over from the one
  // before.
  EXPECT_EQ(CheckRun().go(false), Lines{"out No updates available"});
  EXPECT_EQ(CheckRun().go(true),
            (Lines{"out No updates available",
                   "dialog info ok No Updates Available: You're running the latest version (v1.1.0)."}));
  for (bool dialogs : {false, true}) {
    CheckRun run;
    run.updater.found = std::unexpected("Failed to download from 'https://x/latest.json': Timeout was reached");
    Lines expected{
        "err Failed to check for updates: Failed to download from 'https://x/latest.json': Timeout was reached"};
    if (dialogs) {
      expected.push_back(
          "dialog error ok Update Check Error: Failed to check for updates: Failed to download from "
          "'https://x/latest.json': Timeout was reached");
    }
    EXPECT_EQ(run.go(dialogs), expected);
  }
  // Without an updater the check ends silently, even though dialogs are asked for.
  EXPECT_EQ(CheckRun().go(true, true, /*with_updater=*/false), Lines{});
}

TEST(CheckForUpdatesTest, AnUpdateIsAlwaysOfferedAndADeclineChangesNothing) {
  // Both rounds expect the same three lines, since show_dialogs has no say over the offer itself.
  for (bool dialogs : {false, true}) {
    CheckRun run;
    run.updater.found = kOffer;
    EXPECT_EQ(
        run.go(dialogs, /*answer=*/false),
        (Lines{"out Update available: 1.1.0 -> 1.2.0",
               "dialog info yes/no Update Available: Update v1.2.0 is available. Would you like to install it now?",
               "out User declined update"}));
  }
}

// The offered version is the feed's text: however long, the console and the dialog show a prefix.
TEST(CheckForUpdatesTest, AnOfferedVersionIsShownByAShortPrefix) {
  CheckRun run;
  AvailableUpdate offer = kOffer;
  offer.version = "1.2.0-" + std::string(400'000, 'a');
  run.updater.found = offer;
  // The 200 characters count from the start of the version: the six of "1.2.0-" and 194 letters,
  // followed by three dots that mark the cut.
  const std::string shown = offer.version.substr(0, 200) + "...";
  EXPECT_EQ(run.go(false, /*answer=*/false), (Lines{"out Update available: 1.1.0 -> " + shown,
                                                    "dialog info yes/no Update Available: Update v" + shown +
                                                        " is available. Would you like to install it now?",
                                                    "out User declined update"}));
}

TEST(CheckForUpdatesTest, AnAcceptedUpdateInstallsReportsAndRestarts) {
  CheckRun run;
  run.updater.found = kOffer;
  // show_dialogs is false here, yet the offer and the completion dialog still appear. The refused
  // restart comes last, as an error line without a dialog.
  EXPECT_EQ(run.go(false),
            (Lines{"out Update available: 1.1.0 -> 1.2.0",
                   "dialog info yes/no Update Available: Update v1.2.0 is available. Would you like to install it now?",
                   "out User confirmed update, downloading and installing...", "install 1.2.0",
                   "out Download progress: 60% (600/1000)",
                   "event update-download-progress {\"downloaded\":600,\"percentage\":60,\"total\":1000}",
                   "out Download progress: 100% (1000/1000)",
                   "event update-download-progress {\"downloaded\":1000,\"percentage\":100,\"total\":1000}",
                   "out Update download completed, installing...",
                   "out Update installed successfully, preparing to restart...",
                   "dialog info ok Update Complete: Update downloaded and installed successfully. The application "
                   "will restart to apply the update.",
                   "out Restarting application...", "restart", "err Failed to restart: exec refused"}));
}

TEST(CheckForUpdatesTest, AFailedInstallAlwaysShowsTheUpdateError) {
  CheckRun run;
  run.updater.found = kOffer;
  run.updater.installed = std::unexpected("signature does not match the package");
  const Lines lines = run.go(false);
  // Only the last two lines matter here; the offer and the progress before them are compared in
  // full by the accepted update's test.
  const Lines tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail,
            (Lines{"err Failed to download and install update: signature does not match the package",
                   "dialog error ok Update Error: Failed to install update: signature does not match the package"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "restart"), 0);
}

}  // namespace
}  // namespace corvane::desktop
