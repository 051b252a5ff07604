/*
 * Keeps the manifest history and the service overrides as JSON values in one SQLite key-value
 * table. A manifest lives under a key made from its version, while the overrides share a single
 * fixed key. The public methods that touch the database take the lock, run their statements
 * through the helpers below and turn SQLite's texts into state errors with a prefix naming the
 * step. Changes run inside a write transaction that rolls back on an early return. The canonical
 * overrides text is cached beside the connection under the same lock, and is dropped whenever the
 * overrides may change.
 */
#include "orchestrator/store.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <type_traits>

#include "util/log.h"
#include "util/private_files.h"
#include "util/time.h"
#include "util/utf8.h"

namespace corvane {
namespace {

constexpr const char* kStoreTarget = "corvane::orchestrator::store";
constexpr std::string_view kManifestPrefix = "manifest:";
// Keys in log lines are cut to this many bytes.
constexpr std::size_t kShownKeyBytes = 80;
// How long a call waits for another connection's lock before it fails as busy.
constexpr int kBusyMilliseconds = 5000;

CorvaneError state_error(std::string_view prefix, std::string_view detail) {
  return CorvaneError::state(std::string(prefix) + ": " + std::string(detail));
}

// Carries a SQLite result over into the program's own result type, putting the prefix before the
// error text. The void case is split off because it has no value to move out.
template <class T>
Result<T> or_state(sqlite::Result<T> r, std::string_view prefix) {
  if (!r) return fail(state_error(prefix, r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

std::string shown_key(std::string_view key) {
  // The cut may fall inside a multi-byte character, so the conversion to valid UTF-8 comes after
  // it. A key of 81 bytes shows its first 80 and then the dots.
  std::string text = utf8_lossy(key.substr(0, kShownKeyBytes));
  if (key.size() > kShownKeyBytes) text += "...";
  return text;
}

struct Entry {
  std::string key;
  Manifest manifest;
};

// Newest applied_at first, none last; std::stable_sort keeps the key order of ties.
bool newer(const Entry& a, const Entry& b) {
  // With a time missing on either side, a goes first only if it has one and b has none. Two
  // entries without a time compare as equal, which keeps the ordering valid for the sort.
  if (!a.manifest.applied_at || !b.manifest.applied_at) {
    return a.manifest.applied_at.has_value() && !b.manifest.applied_at.has_value();
  }
  return *a.manifest.applied_at > *b.manifest.applied_at;
}

// Every decodable history entry, sorted; undecodable ones are skipped with a WARN.
Result<std::vector<Entry>> scan_history(sqlite::Database& db) {
  constexpr std::string_view kPrefix = "Failed to scan manifests";
  // A range on the primary key instead of a pattern match: '~' sorts after ':', so each key that
  // starts with "manifest:" falls between the two bounds.
  auto stmt = or_state(db.prepare("SELECT key, value FROM kv WHERE key >= ?1 AND key < ?2 ORDER BY key"), kPrefix);
  if (!stmt) return fail(stmt.error());
  if (auto r = or_state(stmt->bind_text(1, "manifest:"), kPrefix); !r) return fail(r.error());
  if (auto r = or_state(stmt->bind_text(2, "manifest~"), kPrefix); !r) return fail(r.error());
  std::vector<Entry> entries;
  for (;;) {
    auto row = or_state(stmt->step(), kPrefix);
    if (!row) return fail(row.error());
    if (!*row) break;
    // Copied, because the column's view ends with the next step.
    std::string key(stmt->column(0));
    auto manifest = read_manifest_json(stmt->column(1));
    if (!manifest) {
      log::warn(kStoreTarget, "Skipping undecodable history entry '{}': {}", shown_key(key),
                manifest.error().to_string());
      // One bad entry does not make the whole history unreadable. Since it is left out of the
      // result, it neither counts towards the history limit nor gets trimmed by append_manifest.
      continue;
    }
    entries.push_back({std::move(key), std::move(*manifest)});
  }
  std::stable_sort(entries.begin(), entries.end(), newer);
  return entries;
}

// The applied_at of a new entry: now, but never at or before the newest stored one.
Timestamp next_applied_at(const std::vector<Entry>& entries) {
  Timestamp at = now_utc();
  for (const Entry& e : entries) {
    // Keeps a new entry the newest even when the clock has gone back. With the clock at 5 µs and
    // stored times of 9 and 7 µs, the first raises the result to 10 µs and the second leaves it
    // there.
    if (e.manifest.applied_at && *e.manifest.applied_at >= at) {
      at = *e.manifest.applied_at + std::chrono::microseconds(1);
    }
  }
  return at;
}

// Inserts the row or replaces the one with the same key. It opens no transaction of its own: the
// callers hold one and commit it.
Status put(sqlite::Database& db, std::string_view key, std::string_view value, std::string_view prefix) {
  auto stmt = or_state(db.prepare("INSERT OR REPLACE INTO kv(key, value) VALUES (?1, ?2)"), prefix);
  if (!stmt) return fail(stmt.error());
  if (auto r = or_state(stmt->bind_text(1, key), prefix); !r) return r;
  if (auto r = or_state(stmt->bind_blob(2, value), prefix); !r) return r;
  if (auto r = or_state(stmt->step(), prefix); !r) return fail(r.error());
  return {};
}

// Deleting a key that is not stored succeeds as well.
Status remove(sqlite::Database& db, std::string_view key, std::string_view prefix) {
  auto stmt = or_state(db.prepare("DELETE FROM kv WHERE key = ?1"), prefix);
  if (!stmt) return fail(stmt.error());
  if (auto r = or_state(stmt->bind_text(1, key), prefix); !r) return r;
  if (auto r = or_state(stmt->step(), prefix); !r) return fail(r.error());
  return {};
}

// The statement on the row of the stored overrides, or none when nothing is stored.
Result<std::optional<sqlite::Statement>> select_service_overrides(sqlite::Database& db) {
  constexpr std::string_view kPrefix = "Failed to read service overrides";
  auto stmt = or_state(db.prepare("SELECT value FROM kv WHERE key = ?1"), kPrefix);
  if (!stmt) return fail(stmt.error());
  if (auto r = or_state(stmt->bind_text(1, kServiceOverridesKey), kPrefix); !r) return fail(r.error());
  auto row = or_state(stmt->step(), kPrefix);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<sqlite::Statement>();
  // The statement is handed over still standing on its row, so the caller can read the column
  // without a copy. The caller must keep it alive for as long as it uses that view.
  return std::optional<sqlite::Statement>(std::move(*stmt));
}

Result<ServiceOverrides> decode_service_overrides(std::string_view stored) {
  auto overrides = read_service_overrides_json(stored);
  if (!overrides) return fail(state_error("Failed to deserialize service overrides", overrides.error().to_string()));
  return std::move(*overrides);
}

Result<sqlite::WriteTransaction> begin_write(sqlite::Database& db) {
  return or_state(sqlite::WriteTransaction::begin(db), "Failed to begin write transaction");
}

// The files SQLite keeps beside the database while it writes; it creates them with the
// database's own mode.
constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

// Creates the directory (0700), the file (0600) and its table; narrows a wider directory, file
// or journal left by an earlier version.
Result<sqlite::Database> open_database(const std::filesystem::path& path) {
  // A bare file name has no parent directory to create.
  if (path.has_parent_path()) {
    if (std::error_code ec = make_private_directory(path.parent_path())) {
      return fail(state_error("Failed to create database directory", ec.message()));
    }
  }
  // The file is made before SQLite opens it; otherwise SQLite would create it with a mode of its
  // own choosing.
  if (std::error_code ec = make_private_file(path)) return fail(state_error("Failed to create database", ec.message()));
  for (const char* suffix : kJournalSuffixes) {
    if (std::error_code ec = narrow_to_owner(path.native() + suffix)) {
      return fail(state_error("Failed to create database", ec.message()));
    }
  }
  auto db = or_state(sqlite::Database::open(path, kBusyMilliseconds), "Failed to create database");
  if (!db) return fail(db.error());
  // The write lock makes two processes opening the same new file take turns at creating the table.
  auto tx = begin_write(*db);
  if (!tx) return fail(tx.error());
  if (auto r = or_state(db->exec("CREATE TABLE IF NOT EXISTS kv("
                                 "key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID"),
                        "Failed to open table");
      !r) {
    return fail(r.error());
  }
  // The transaction points into db, so it has to be finished before db is moved out by the return.
  if (auto r = or_state(tx->commit(), "Failed to commit transaction"); !r) return fail(r.error());
  return db;
}

}  // namespace

Result<std::shared_ptr<Store>> Store::with_config(const StoreConfig& config) {
  std::filesystem::path path = config.data_dir / kFileName;
  auto db = open_database(path);
  if (!db) return fail(db.error());
  return std::shared_ptr<Store>(new Store(std::move(path), std::move(*db)));
}

// Closes the database, lets the callback work on the closed files and opens the database again,
// creating what is missing. The lock is held throughout, so calls from other threads wait and do
// not meet the closed state.
Status Store::recreate(const std::function<Status()>& between) {
  std::lock_guard lock(mu_);
  db_ = sqlite::Database();
  // The cached text belongs to the old contents.
  overrides_json_ = {};
  Status done = between();
  auto db = open_database(path_);
  // Reopening is tried even after the callback failed, and the callback's error wins over the one
  // from reopening. If reopening fails, the store stays closed and later calls fail with the
  // closed text.
  if (!db) return done ? fail(db.error()) : done;
  db_ = std::move(*db);
  return done;
}

// Stores a manifest as the newest entry, trims the history and returns the manifest with the
// applied_at it was given. Appending a version that is already stored replaces that entry.
Result<Manifest> Store::append_manifest(const Manifest& manifest) {
  std::lock_guard lock(mu_);
  // Begun before the scan, so no other writer can add an entry between choosing the new time and
  // storing it.
  auto tx = begin_write(db_);
  if (!tx) return fail(tx.error());
  auto entries = scan_history(db_);
  if (!entries) return fail(entries.error());

  Manifest stored = manifest;
  stored.applied_at = next_applied_at(*entries);
  const std::string key = std::string(kManifestPrefix) + stored.version;
  std::string value;
  try {
    value = to_json_text(stored);
  } catch (const std::exception& e) {
    return fail(state_error("Failed to serialize manifest", e.what()));
  }
  if (auto r = put(db_, key, value, "Failed to store manifest"); !r) return fail(r.error());

  // The new entry is the newest: it replaces any entry of its key and goes first.
  std::erase_if(*entries, [&](const Entry& e) { return e.key == key; });
  std::size_t removed = 0;
  // One place is kept for the new entry, which is not in the list. With a limit of 3 and three
  // other entries, the loop starts at index 2 and removes one, leaving two plus the new one.
  for (std::size_t i = kHistoryLimit - 1; i < entries->size(); ++i) {
    if (auto r = remove(db_, (*entries)[i].key, "Failed to remove old manifest"); !r) return fail(r.error());
    ++removed;
  }
  if (auto r = or_state(tx->commit(), "Failed to commit transaction"); !r) return fail(r.error());
  // Logged after the commit, since until then the removals could still be rolled back.
  if (removed > 0) {
    log::debug(kStoreTarget, "Cleaned up {} old manifest(s), keeping latest {}", removed, kHistoryLimit);
  }
  return stored;
}

Result<std::vector<Manifest>> Store::list_manifests() {
  std::lock_guard lock(mu_);
  auto entries = scan_history(db_);
  if (!entries) return fail(entries.error());
  std::vector<Manifest> manifests;
  manifests.reserve(entries->size());
  for (Entry& e : *entries) manifests.push_back(std::move(e.manifest));
  return manifests;
}

// Takes the front of the sorted list, so it decodes the full history and shares its rules:
// undecodable entries are passed over, and an entry without a time comes last. The lock is taken
// inside list_manifests.
Result<std::optional<Manifest>> Store::get_latest_manifest() {
  auto all = list_manifests();
  if (!all) return fail(all.error());
  if (all->empty()) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(all->front()));
}

Result<std::optional<ServiceOverrides>> Store::get_service_overrides() {
  std::lock_guard lock(mu_);
  auto stmt = select_service_overrides(db_);
  if (!stmt) return fail(stmt.error());
  // Nothing stored is an empty optional, not an error; overrides that are stored but cannot be
  // decoded are an error.
  if (!*stmt) return std::optional<ServiceOverrides>();
  auto overrides = decode_service_overrides((*stmt)->column(0));
  if (!overrides) return fail(overrides.error());
  return std::optional<ServiceOverrides>(std::move(*overrides));
}

// Returns the overrides re-serialised in canonical form. The row is read on each call, but
// decoding and writing are skipped while the stored bytes equal those cached. The caller shares
// ownership of the text, so it outlives a later cache reset.
Result<std::optional<std::shared_ptr<const std::string>>> Store::get_service_overrides_json() {
  std::lock_guard lock(mu_);
  auto stmt = select_service_overrides(db_);
  if (!stmt) return fail(stmt.error());
  if (!*stmt) return std::optional<std::shared_ptr<const std::string>>();
  const std::string_view stored = (*stmt)->column(0);
  // Comparing the bytes also notices a change made through another connection, which this object's
  // own resets would miss.
  if (overrides_json_.stored && *overrides_json_.stored == stored) return std::optional(overrides_json_.canonical);
  // Cleared before decoding, so a failure leaves no outdated text behind and the old strings can
  // be freed before new ones are built.
  overrides_json_ = {};
  std::shared_ptr<const std::string> canonical;
  {
    auto overrides = decode_service_overrides(stored);
    if (!overrides) return fail(overrides.error());
    canonical = std::make_shared<const std::string>(to_json_text(*overrides));
  }
  // When the stored bytes are already canonical, both fields share one string; otherwise the
  // stored bytes are kept as well, as the key for the next comparison.
  overrides_json_.stored = *canonical == stored ? canonical : std::make_shared<const std::string>(stored);
  overrides_json_.canonical = canonical;
  return std::optional(std::move(canonical));
}

Status Store::set_service_overrides(const ServiceOverrides& overrides) {
  std::lock_guard lock(mu_);
  // Serialised before the transaction begins, so a failure here never takes the write lock.
  std::string value;
  try {
    value = to_json_text(overrides);
  } catch (const std::exception& e) {
    return fail(state_error("Failed to serialize service overrides", e.what()));
  }
  auto tx = begin_write(db_);
  if (!tx) return fail(tx.error());
  // Dropped before the write. If the write then fails, the cost is one extra decode on the next
  // read.
  overrides_json_ = {};
  if (auto r = put(db_, kServiceOverridesKey, value, "Failed to store service overrides"); !r) return r;
  if (auto r = or_state(tx->commit(), "Failed to commit transaction"); !r) return r;
  log::debug(kStoreTarget, "Stored service overrides");
  return {};
}

// Removes the row itself, so later reads report that nothing is stored instead of an empty set of
// overrides. Clearing twice is not an error.
Status Store::clear_service_overrides() {
  std::lock_guard lock(mu_);
  auto tx = begin_write(db_);
  if (!tx) return fail(tx.error());
  overrides_json_ = {};
  if (auto r = remove(db_, kServiceOverridesKey, "Failed to remove service overrides"); !r) return r;
  if (auto r = or_state(tx->commit(), "Failed to commit transaction"); !r) return r;
  log::debug(kStoreTarget, "Cleared service overrides");
  return {};
}

// Empties the table, manifests and overrides alike, in one transaction. Unlike recreate, it keeps
// the connection and the file, and a failure leaves the rows as they were.
Status Store::reset() {
  std::lock_guard lock(mu_);
  auto tx = begin_write(db_);
  if (!tx) return fail(tx.error());
  overrides_json_ = {};
  if (auto r = or_state(db_.exec("DELETE FROM kv"), "Failed to remove key"); !r) return r;
  if (auto r = or_state(tx->commit(), "Failed to commit reset transaction"); !r) return r;
  log::info(kStoreTarget, "Database store has been reset successfully");
  return {};
}

}  // namespace corvane
