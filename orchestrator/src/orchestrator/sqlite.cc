/*
 * Wraps SQLite's C calls in values that own their handles and report failure as SQLite's message
 * text. A Database prepares Statements, which are bound, stepped and then read, while a
 * WriteTransaction brackets several calls on one Database. A transaction points at the Database
 * object itself, so that object must stay in place until the transaction ends.
 */
#include "orchestrator/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace corvane::sqlite {
namespace {

// Copies the text at once: a later call on the same connection may replace it.
std::unexpected<std::string> error_of(sqlite3* db) { return std::unexpected(std::string(sqlite3_errmsg(db))); }

}  // namespace

void Statement::Finalize::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
// The v2 close waits for unfinalized statements, so a Statement may be destroyed after its
// Database.
void Database::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<> Statement::bind_text(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return error_of(db_);
  }
  return {};
}

Result<> Statement::bind_blob(int index, std::string_view bytes) {
  if (sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
    return error_of(db_);
  }
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(db_);
}

// NULL and a zero-length value both come back as an empty view.
std::string_view Statement::column(int index) const {
  const void* data = sqlite3_column_blob(stmt_.get(), index);
  const int size = sqlite3_column_bytes(stmt_.get(), index);
  if (data == nullptr || size <= 0) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<Database> Database::open(const std::filesystem::path& path, int busy_ms) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before the result is checked, because SQLite usually hands out a handle even when
  // opening fails, and that handle must be closed too.
  Database db(raw);
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return std::unexpected(std::string(sqlite3_errstr(rc)));
    return error_of(raw);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_ms);
  return db;
}

Result<> Database::exec(const char* sql) {
  if (!db_) return std::unexpected(std::string(kClosedText));
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return error_of(db_.get());
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  if (!db_) return std::unexpected(std::string(kClosedText));
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return error_of(db_.get());
  }
  return Statement(db_.get(), raw);
}

Result<WriteTransaction> WriteTransaction::begin(Database& db) {
  // Takes the write lock up front, so what the transaction reads cannot be changed by another
  // writer before it writes.
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return WriteTransaction(&db);
}

WriteTransaction::~WriteTransaction() {
  if (db_ != nullptr) (void)db_->exec("ROLLBACK");
}

Result<> WriteTransaction::commit() {
  auto r = db_->exec("COMMIT");
  // After a failed COMMIT the pointer stays set, so the destructor still rolls back.
  if (r) db_ = nullptr;
  return r;
}

}  // namespace corvane::sqlite
