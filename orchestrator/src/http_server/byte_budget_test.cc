#include "http_server/byte_budget.h"

#include <gtest/gtest.h>

namespace corvane::http_server {
namespace {

// A key may hold up to its own limit and all keys together up to the total; a lease that cannot
// grow stays as it was, and every byte comes back when the leases go.
TEST(ByteBudgetTest, LimitsPerKeyAndInAll) {
  auto budget = ByteBudget::create(100, 150);
  auto a = budget->take(1, 60);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(budget->take(1, 41), nullptr);  // key 1 would hold 101
  EXPECT_TRUE(a->grow_to(100));
  EXPECT_FALSE(a->grow_to(101));
  EXPECT_EQ(a->bytes(), 100u);
  auto b = budget->take(2, 50);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(budget->take(3, 1), nullptr);  // 150 in all
  EXPECT_NE(budget->take(3, 0), nullptr);  // an empty lease always fits
  EXPECT_TRUE(b->grow_to(10));             // a lease never shrinks
  EXPECT_EQ(budget->in_use(), 150u);
  a.reset();
  EXPECT_EQ(budget->in_use(1), 0u);
  EXPECT_TRUE(b->grow_to(100));
  EXPECT_EQ(budget->in_use(), 100u);
  b.reset();
  EXPECT_EQ(budget->in_use(), 0u);
}

}  // namespace
}  // namespace corvane::http_server
