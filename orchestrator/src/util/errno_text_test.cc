/*
 * Pins the exact wording of both forms, which comes from the C library, so other libc descriptions
 * would fail here.
 */
#include "util/errno_text.h"

#include <errno.h>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ErrnoText, SymbolicNameColonDescription) {
  EXPECT_EQ(errno_text(EPERM), "EPERM: Operation not permitted");
  EXPECT_EQ(errno_text(ESRCH), "ESRCH: No such process");
  // No Linux errno has this number, so the fallback branch is taken.
  EXPECT_EQ(errno_text(99999), "errno 99999: Unknown error 99999");
}

TEST(ErrnoText, DescriptionAlone) {
  EXPECT_EQ(errno_description(ENOENT), "No such file or directory");
  EXPECT_EQ(errno_description(EACCES), "Permission denied");
}

}  // namespace
}  // namespace corvane
