/*
 * Checks the exit list with two directories, one still registered when the cleanup runs and one
 * withdrawn before it. Only the first may disappear, and the list must be empty afterwards.
 */
#include "startup/exit_cleanup.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

TEST(ExitCleanup, RemovesWhatIsHeldAndLeavesWhatWasForgotten) {
  corvane::testing::TempDir dir;
  const auto cut_short = dir / "update-work";
  const auto finished = dir / "finished-work";
  corvane::testing::write_file(cut_short / "package.tar.gz", "partial");
  // It stays on disk after being forgotten, so its survival shows that the cleanup skipped it.
  std::filesystem::create_directories(finished);
  remove_at_exit(cut_short);
  remove_at_exit(finished);
  forget_at_exit(finished);
  EXPECT_EQ(paths_removed_at_exit(), std::vector<std::filesystem::path>{cut_short});
  run_exit_cleanup();
  EXPECT_FALSE(std::filesystem::exists(cut_short));
  EXPECT_TRUE(std::filesystem::exists(finished));
  EXPECT_TRUE(paths_removed_at_exit().empty());
}

}  // namespace
}  // namespace corvane::desktop
