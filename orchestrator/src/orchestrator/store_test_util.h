// Writing a row of the history database behind the Store's back, as another program or an older
// build might have, for tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orchestrator/sqlite.h"

namespace corvane::testing_util {

// Inserts or replaces the row `key` of table "kv" in the database file `db`.
inline void put_raw_row(const std::filesystem::path& db, const std::string& key, const std::string& value) {
  auto open = sqlite::Database::open(db, 1000);
  ASSERT_TRUE(open.has_value()) << open.error();
  auto stmt = open->prepare("INSERT OR REPLACE INTO kv(key, value) VALUES (?1, ?2)");
  ASSERT_TRUE(stmt.has_value()) << stmt.error();
  ASSERT_TRUE(stmt->bind_text(1, key).has_value());
  ASSERT_TRUE(stmt->bind_blob(2, value).has_value());
  ASSERT_TRUE(stmt->step().has_value());
}

}  // namespace corvane::testing_util
