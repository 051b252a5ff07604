// A thin owner of one SQLite connection and its prepared statements.
//
// Errors are SQLite's own texts (sqlite3_errmsg); callers wrap them in their messages. Values are
// only ever bound as parameters, never spliced into SQL text. A connection is not safe to use
// from two threads at once: its owner serialises the calls.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::sqlite {

template <class T = void>
using Result = std::expected<T, std::string>;

class Statement {
 public:
  // Binds parameter `index` (1-based) to text or bytes; the data is copied.
  Result<> bind_text(int index, std::string_view text);
  Result<> bind_blob(int index, std::string_view bytes);
  // Runs to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Column `index` (0-based) of the current row, as bytes; valid until the next step.
  std::string_view column(int index) const;

 private:
  friend class Database;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Database {
 public:
  // Opens the file read-write, creating it when missing, with a busy wait of `busy_ms` for
  // another writer's lock.
  static Result<Database> open(const std::filesystem::path& path, int busy_ms);
  // A closed database: every call fails with kClosedText.
  Database() = default;
  static constexpr std::string_view kClosedText = "database is closed";

  Result<> exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
};

// A write transaction (BEGIN IMMEDIATE) that rolls back unless committed.
class WriteTransaction {
 public:
  static Result<WriteTransaction> begin(Database& db);
  ~WriteTransaction();
  WriteTransaction(WriteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  Result<> commit();

 private:
  explicit WriteTransaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace corvane::sqlite
