// Store: the manifest history database, the file corvane.db in the data directory.
//
// One SQLite table "kv" (key TEXT PRIMARY KEY, value BLOB) holds:
//   "manifest:" + version  the history copy of an applied manifest (platform-resolved, before
//                          overrides and templates) as compact JSON, with its applied_at;
//   "service_overrides"     the ServiceOverrides as compact JSON.
// Keys and values are always bound parameters. The history keeps the 10 newest entries by
// applied_at; a version stored again replaces its entry and becomes the newest.
//
// Every error is CorvaneError::State "{prefix}: {SQLite's or the reader's text}" with the prefix
// named at each call. An entry whose value no longer decodes stays stored but is left out of
// every listing and of the pruning, with a WARN "Skipping undecodable history entry '{key}': {e}"
// (target "corvane::orchestrator::store"), so one bad row never blocks the history.
//
// Calls block on file I/O: run them on the blocking pool. Thread-safe: calls are serialised by a
// mutex of the Store's own (held only for the file work), and other connections to the same file,
// in this process or another, wait up to 5 s for a writer's lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "manifest/service_overrides.h"
#include "orchestrator/sqlite.h"
#include "util/error.h"

namespace corvane {

struct StoreConfig {
  std::filesystem::path data_dir;
};

class Store {
 public:
  static constexpr std::size_t kHistoryLimit = 10;
  static constexpr const char* kFileName = "corvane.db";

  // Creates the data directory 0700 with its missing parents ("Failed to create database
  // directory"), opens or creates the file 0600 ("Failed to create database"; SQLite gives its
  // journal the same mode), narrowing a directory, file or journal found wider, and creates
  // table "kv" when missing
  // ("Failed to begin write transaction", "Failed to open table", "Failed to commit transaction").
  static Result<std::shared_ptr<Store>> with_config(const StoreConfig& config);

  // In one write transaction: stores a copy of `manifest` under "manifest:" + version with
  // applied_at = the later of now and 1 µs after the newest stored applied_at (so the clock
  // stepping back never makes a new entry older than an old one), then removes every decodable
  // entry after the 10 newest. Logs DEBUG "Cleaned up {n} old manifest(s), keeping latest 10" when
  // it removed some. Gives the stored copy. Prefixes: "Failed to begin write transaction",
  // "Failed to serialize manifest", "Failed to scan manifests", "Failed to store manifest",
  // "Failed to remove old manifest", "Failed to commit transaction". On failure nothing changed.
  Result<Manifest> append_manifest(const Manifest& manifest);

  // The decodable history, newest applied_at first, entries without applied_at last, ties in key
  // order. Prefix: "Failed to scan manifests".
  Result<std::vector<Manifest>> list_manifests();
  // The first of list_manifests, or none when it is empty.
  Result<std::optional<Manifest>> get_latest_manifest();

  // None when no overrides are stored. Prefixes: "Failed to read service overrides",
  // "Failed to deserialize service overrides".
  Result<std::optional<ServiceOverrides>> get_service_overrides();
  // The stored overrides as to_json_text writes them (every entry with its four keys, entries in
  // key order), whatever form the stored text has; none when nothing is stored. The text is made
  // once per stored value and shared, never copied, until the stored text changes (whoever writes
  // it): each call compares the stored text with the one the shared text was made from. Errors as
  // get_service_overrides.
  Result<std::optional<std::shared_ptr<const std::string>>> get_service_overrides_json();
  // Replaces the stored overrides; logs DEBUG "Stored service overrides". Prefixes:
  // "Failed to begin write transaction", "Failed to store service overrides",
  // "Failed to commit transaction".
  Status set_service_overrides(const ServiceOverrides& overrides);
  // Removes the stored overrides (none stored is no error); logs DEBUG "Cleared service overrides".
  // Prefixes: "Failed to begin write transaction", "Failed to remove service overrides",
  // "Failed to commit transaction".
  Status clear_service_overrides();
  // Removes every entry; logs INFO "Database store has been reset successfully". Prefixes:
  // "Failed to begin write transaction", "Failed to remove key", "Failed to commit reset
  // transaction".
  Status reset();

  // Closes the database file, runs `between` (which may remove the data directory and create it
  // again), then opens or creates the file and its table again as with_config does, all under the
  // Store's lock, so that no other call sees the file half gone. Gives `between`'s error, else
  // the reopening's (with_config's texts); while the file cannot be reopened every call fails
  // with "...: database is closed".
  Status recreate(const std::function<Status()>& between);

 private:
  Store(std::filesystem::path path, sqlite::Database db) : path_(std::move(path)), db_(std::move(db)) {}
  // The text get_service_overrides_json gave last and the stored text it was made from (the same
  // buffer when the stored text was written so already). Guarded by mu_.
  struct OverridesJson {
    std::shared_ptr<const std::string> stored;
    std::shared_ptr<const std::string> canonical;
  };

  std::mutex mu_;
  const std::filesystem::path path_;
  sqlite::Database db_;
  OverridesJson overrides_json_;
};

}  // namespace corvane
