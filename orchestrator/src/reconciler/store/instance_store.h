// The instance store: one marker file per running service under <data>/services/<name>/instance.json,
// written atomically, read through a short-lived in-memory cache, and healed of markers whose
// content is bad. One store is shared (std::shared_ptr) by the reconciler, the service controller
// and instance discovery; it is thread-safe.
//
// Every operation does blocking file work: call it on the blocking pool, not on the core executor.
// The cache lock is held only to test, take, insert into or replace the cached map, never during
// file work. Service names that are not one plain path component are refused by every operation.
//
// The services directory and each service directory are opened without following a symbolic link,
// and the files in them are reached from those descriptors: a service directory that is a link is
// skipped by loads and never written through or deleted in.
//
// The cache is never older than the files it has seen change: save and delete bump a generation
// count, and a load installs what it read only while the count is what it was when it began.
// A full scan parses again only the marker files that changed since the scan that read them (a
// new inode, size or modification time) or were modified less than a second before it; the others
// are taken from the cache. When every marker file is the one the cached map was read from (by
// its stamp) and nothing else is cached, a scan costs one status query per marker and hands out
// the cached map itself, renewed, without writing "Loaded instance marker" again. Left-over temporary
// files of saves are swept at the first scan and then at most once per kStaleTemporaryAge.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "reconciler/records/instance_marker.h"
#include "reconciler/store/marker_file.h"
#include "util/error.h"

namespace corvane {

class InstanceStore {
 public:
  using SteadyClock = std::chrono::steady_clock;
  using SteadyNow = SteadyClock::time_point (*)();

  // Lifetime of a filled cache for full loads that accept cached markers.
  static constexpr std::chrono::seconds kCacheTtl{2};

  // Creates <data_dir>/services with any missing parents; FileSystem "Failed to create services
  // directory: {}" at that directory. `steady_now` is the clock of the cache (tests replace it).
  static Result<std::shared_ptr<InstanceStore>> create(std::filesystem::path data_dir,
                                                       SteadyNow steady_now = &SteadyClock::now);

  InstanceStore(const InstanceStore&) = delete;
  InstanceStore& operator=(const InstanceStore&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::chrono::nanoseconds cache_ttl() const { return kCacheTtl; }
  // <data_dir>/services/<name>/instance.json. Touches no file and checks nothing.
  std::filesystem::path marker_path(std::string_view name) const;

  // What a save changes of the marker on file. A change of the health record alone (the result of
  // a check) is written as atomically as any other, but without the two syncs: after a power loss
  // no service runs anyway and discovery drops the marker, so the syncs would buy nothing, and
  // checks save often. A HealthOnly save that changes nothing but the check times (last_check,
  // next_check) of a marker whose file this store has read and not written since is not written at
  // all: the cache keeps the new times, and every load and scan hands them out while the file
  // stays unchanged. The file then shows older times, which only a later orchestrator reads (its
  // first pass finds the check due and runs it). A SyncLater save is a Whole one whose two syncs
  // the caller runs itself afterwards (sync_marker): a start puts its marker in place, lets its
  // program run (the file in the page cache outlives a crash of this process) and then syncs.
  enum class Change { Whole, HealthOnly, SyncLater };

  // Saves a touched copy of `marker` (the caller's stays unchanged): validates it (Manifest "Invalid
  // instance marker: {}") and writes it (Serialization "Failed to serialize instance marker: {}",
  // also past kMaxMarkerFileSize) before anything is created; then writes it 0600 through a synced
  // temporary file renamed onto instance.json in a 0700 service directory (marker_file.h errors; a
  // failure removes the temporary file), updates a filled cache, and syncs the directory (FileSystem
  // "Failed to sync service directory: {}": the marker is in place and cached all the same).
  // Change::HealthOnly and Change::SyncLater leave both syncs out.
  Status save(const InstanceMarker& marker, Change change = Change::Whole);

  // The two syncs that a SyncLater save left out: the marker file of `name` as it stands now, then
  // its service directory; nothing when the directory is gone meanwhile, only the directory when
  // the file is. FileSystem "Failed to sync instance.json: {}" at the file, "Failed to sync service
  // directory: {}" at the directory.
  Status sync_marker(std::string_view name);

  // Removes the cache entry first, then the marker file (FileSystem "Failed to delete marker file:
  // {}") and the service directory if nothing else is left in it (then syncing the services
  // directory; the marker's own removal is not synced: a marker that a power loss brings back
  // records a process that is gone, which discovery drops).
  // Succeeds when nothing was there, and when the service path is no directory of its own (a link
  // is logged and left alone).
  Status delete_marker(std::string_view name);

  // All markers by service name. With `use_cache`, a cache filled less than 2 s ago is handed out
  // as it is (no file access, no copy); otherwise the services directory is scanned and the result
  // replaces the cache. Bad markers are logged and skipped; a marker whose content is bad (not
  // UTF-8, does not parse, fails validation, names another service) is removed, one that cannot be
  // read is kept. Fails only when the directory cannot be listed (FileSystem "Failed to read
  // services directory: {}") or a listing step fails (Io). The returned map never changes.
  Result<std::shared_ptr<const MarkerMap>> load_all_internal(bool use_cache);

  // One service's marker: from the cache whatever its age, else from its file (then cached).
  // None when there is no marker (no directory, no file) or its content is bad (removed, as
  // load_all_internal does). A marker that cannot be read for another reason of the system
  // (EACCES, EMFILE, EIO, not a regular file) is neither: the load fails with FileSystem "Failed
  // to read marker file: {reason}" at its path (or its directory's), written to the log as a
  // lasting failure (ERROR "Failed to load marker for {}: {}. Leaving the file in place." when it
  // appears or changes; INFO "The marker of service '{}' no longer fails after {n} loads (last:
  // ...)" at the next load that reads or misses it). No caller starts, stops or cleans up on it.
  Result<std::optional<InstanceMarker>> load(std::string_view name);

  // The marker of `name` as the cache holds it, with no file access: the exception to the rule
  // above, safe on any thread and executor. nullopt when the cache holds none (load then decides).
  std::optional<InstanceMarker> cached(std::string_view name);

  // The cached map when load_all_internal(true) would hand it out as it is (filled less than 2 s
  // ago), with no file access: like cached(), safe on any thread and executor. nullptr otherwise.
  std::shared_ptr<const MarkerMap> cached_all();

  // The part of a HealthOnly save that needs no file: when only the check times of `marker` differ
  // from the cached marker of a file read and unchanged since (its stamp is known), the cache takes
  // a touched copy, the generation is bumped and the answer is true; the file is left as it is.
  // False changes nothing (save then writes). No file access: safe on any thread and executor.
  bool keep_check_times(const InstanceMarker& marker);

  // Reads, parses and validates one marker file (a link is not followed); neither logs nor removes
  // anything.
  static Result<InstanceMarker> load_marker_from_file(const std::filesystem::path& path);

 private:
  struct MarkerCache {
    std::shared_ptr<MarkerMap> markers;
    SteadyClock::time_point loaded_at;
  };

  InstanceStore(std::filesystem::path data_dir, SteadyNow steady_now)
      : data_dir_(std::move(data_dir)), steady_now_(steady_now) {}

  std::filesystem::path services_dir() const { return data_dir_ / "services"; }
  // The cached map, copied first when someone else still holds it. Requires the write lock and a cache.
  MarkerMap& writable_map();
  // Under the write lock: the cache entry of `name` set to `marker` (or removed), and the
  // generation bumped.
  void record_change(const std::string& name, const InstanceMarker* marker);
  std::uint64_t generation();
  using StampMap = std::unordered_map<std::string, FileStamp>;
  // Scans one entry of the services directory into `map`, and the stamp of a marker read into
  // `stamps`; sweeps the entry's stale temporary files when `sweep` is set.
  void scan_entry(int services_fd, const char* name, bool sweep, MarkerMap& map, StampMap& stamps);
  // The cached map, renewed, when `listed` (every marker file of a listing with its stamp) names
  // exactly the cached markers, each with the stamp that the scan that read it saw, and no save or
  // delete has come since `started`; nullptr otherwise (the entries are then scanned one by one).
  std::shared_ptr<const MarkerMap> renew_unchanged(std::span<const std::pair<std::string_view, FileStamp>> listed,
                                                   std::uint64_t started);
  // The cached marker of `name` when the scan that last read its file saw `stamp`.
  std::optional<InstanceMarker> unchanged_marker(const std::string& name, const FileStamp& stamp);
  // Whether this scan sweeps temporary files (and, if so, the time of the sweep is recorded).
  bool sweep_due();

  const std::filesystem::path data_dir_;
  const SteadyNow steady_now_;
  // The cached marker of `key`; call with mu_ held.
  std::optional<InstanceMarker> cached_locked(const std::string& key) const;

  std::shared_mutex mu_;  // guards cache_, stamps_, generation_ and last_sweep_
  std::optional<MarkerCache> cache_;
  StampMap stamps_;               // of the files the last installed scan read; a save or delete drops its entry
  std::uint64_t generation_ = 0;  // bumped by every save and delete
  std::optional<SteadyClock::time_point> last_sweep_;
};

}  // namespace corvane
