#include "reconciler/store/instance_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>

#include "reconciler/records/marker_json.h"
#include "reconciler/store/marker_file.h"
#include "util/errno_text.h"
#include "util/log.h"
#include "util/path_name.h"
#include "util/repeated_lines.h"
#include "util/utf8.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Cause = MarkerReadError::Cause;

constexpr std::string_view kTarget = "corvane::reconciler::store";
constexpr std::string_view kUnreadable = "marker unreadable";

// A service directory that could not be opened: no marker when it is not there (or is no
// directory, or a link, which the store never follows); else the marker cannot be told.
MarkerReadError directory_failure(int error, const std::filesystem::path& dir) {
  using Cause = MarkerReadError::Cause;
  const bool absent = error == ENOENT || error == ENOTDIR || error == ELOOP;
  return {CorvaneError::file_system(dir, "Failed to read marker file: " + errno_description(error)),
          absent ? Cause::Missing : Cause::Io,
          {}};
}

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

// A marker that cannot be read, met by a load or a scan: one lasting failure of the service.
void log_unreadable(std::string_view name, const CorvaneError& error) {
  log::failure_on_change(log::Level::Error, kTarget, {name, kUnreadable},
                         "Failed to load marker for {}: {}. Leaving the file in place.", name, error.to_string());
}

// Tells one instance of a service from another: its definition, and its process (when and as
// which pid it started) or its unpacked content.
std::string instance_identity(const InstanceMarker& marker) {
  if (marker.process) {
    return fmt::format("{} {} {}", marker.service_runtime_hash, marker.process->pid,
                       marker.process->started_at.time_since_epoch().count());
  }
  return fmt::format("{} {}", marker.service_runtime_hash,
                     marker.static_info ? marker.static_info->extracted_path.native() : std::string());
}

// "Loaded instance marker" is written when an instance's marker is first read, not at every scan.
void log_loaded(const InstanceMarker& marker) {
  log::note_instance(marker.service_name, instance_identity(marker));
  log::info_on_change(kTarget, {marker.service_name, "loaded"}, "Loaded instance marker for service: {}",
                      marker.service_name);
}

CorvaneError invalid_name(std::string_view name) {
  return CorvaneError::service(std::string(name), "Invalid service name: not a single plain path component");
}

// An entry of the services directory, with its type as the listing gave it (DT_UNKNOWN where the
// file system does not say).
struct ListedEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// Lists the entries in a directory descriptor (not "." and ".."); the errno of a failed step.
std::expected<std::vector<ListedEntry>, int> list_entries(int dir_fd) {
  UniqueFd listing(::dup(dir_fd));
  if (!listing) return std::unexpected(errno);
  DIR* d = ::fdopendir(listing.get());
  if (d == nullptr) return std::unexpected(errno);
  listing.release();
  std::vector<ListedEntry> entries;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.push_back(ListedEntry{std::string(name), e->d_type});
    errno = 0;
  }
  const int error = errno;
  ::closedir(d);
  if (error != 0) return std::unexpected(error);
  return entries;
}

// The stamp of the marker file of service directory `name` below `services_fd`, with one call. A
// link at `name` itself is followed: call it only for a name that a listing showed as a directory.
std::optional<FileStamp> marker_stamp_below(int services_fd, const std::string& name) {
  std::string path;
  path.append(name).append("/").append(kMarkerFileName);
  struct stat st;
  if (::fstatat(services_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

// The stamp of every marker in the listing, each read with one call; nullopt when some entry needs
// the whole road of scan_entry: one that is no plain directory by the listing, has a name that is
// not a plain component, or whose marker cannot be looked at for another reason than its absence.
std::optional<std::vector<std::pair<std::string_view, FileStamp>>> listed_stamps(
    int services_fd, const std::vector<ListedEntry>& entries) {
  std::vector<std::pair<std::string_view, FileStamp>> stamps;
  stamps.reserve(entries.size());
  for (const ListedEntry& entry : entries) {
    if (entry.type != DT_DIR || !is_valid_utf8(entry.name) || !is_plain_path_component(entry.name)) {
      return std::nullopt;
    }
    errno = 0;
    if (std::optional<FileStamp> stamp = marker_stamp_below(services_fd, entry.name)) {
      stamps.emplace_back(entry.name, *stamp);
    } else if (errno != ENOENT) {
      return std::nullopt;
    }
  }
  return stamps;
}

// Whether a file's stamp can vouch for its content: file times tick coarsely (a few milliseconds),
// so a file written in place within the tick of an earlier write keeps its stamp. A file modified
// within the last second is read again at every scan.
bool settled(const FileStamp& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  return now_ns - stamp.modified_ns >= 1'000'000'000;
}

// Whether `saved` differs from `known` in nothing but the times of its checks and of its save.
bool only_check_times_differ(const InstanceMarker& known, const InstanceMarker& saved) {
  InstanceMarker retimed = known;
  retimed.health.last_check = saved.health.last_check;
  retimed.health.next_check = saved.health.next_check;
  retimed.updated_at = saved.updated_at;
  return retimed == saved;
}

}  // namespace

Result<std::shared_ptr<InstanceStore>> InstanceStore::create(fs::path data_dir, SteadyNow steady_now) {
  const fs::path services = data_dir / "services";
  std::error_code ec;
  fs::create_directories(services, ec);
  if (ec) return fail(CorvaneError::file_system(services, "Failed to create services directory: " + ec.message()));
  log::debug(kTarget, "Initialized InstanceStore at: {}", shown(data_dir));
  return std::shared_ptr<InstanceStore>(new InstanceStore(std::move(data_dir), steady_now));
}

fs::path InstanceStore::marker_path(std::string_view name) const {
  return services_dir() / fs::path(std::string(name)) / kMarkerFileName;
}

MarkerMap& InstanceStore::writable_map() {
  std::shared_ptr<MarkerMap>& markers = cache_->markers;
  if (markers.use_count() > 1) {
    markers = std::make_shared<MarkerMap>(*markers);
  } else {
    // Pairs with the release of the last other holder, whose reads of the map are then done.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *markers;
}

void InstanceStore::record_change(const std::string& name, const InstanceMarker* marker) {
  std::unique_lock lock(mu_);
  ++generation_;
  stamps_.erase(name);
  if (!cache_) return;
  if (marker) {
    writable_map().insert_or_assign(name, *marker);
  } else {
    writable_map().erase(name);
  }
}

bool InstanceStore::keep_check_times(const InstanceMarker& marker) {
  InstanceMarker copy = marker;
  copy.touch();
  std::unique_lock lock(mu_);
  if (!cache_ || !stamps_.contains(copy.service_name)) return false;
  auto known = cache_->markers->find(copy.service_name);
  if (known == cache_->markers->end() || !only_check_times_differ(known->second, copy)) return false;
  ++generation_;  // a scan under way read the older times: it must not install them
  writable_map().insert_or_assign(copy.service_name, std::move(copy));
  log::debug(kTarget, "Kept the check times of service {} in memory", marker.service_name);
  return true;
}

std::uint64_t InstanceStore::generation() {
  std::shared_lock lock(mu_);
  return generation_;
}

Status InstanceStore::save(const InstanceMarker& marker, Change change) {
  InstanceMarker copy = marker;
  copy.touch();
  if (auto valid = copy.validate(); !valid)
    return fail(CorvaneError::manifest("Invalid instance marker: " + valid.error()));
  if (!is_plain_path_component(copy.service_name)) return fail(invalid_name(copy.service_name));
  if (change == Change::HealthOnly && keep_check_times(marker)) return {};
  auto text = write_marker_json(copy);
  if (!text) return fail(CorvaneError::serialization("Failed to serialize instance marker: " + text.error()));
  if (text->size() > kMaxMarkerFileSize) {
    return fail(CorvaneError::serialization("Failed to serialize instance marker: marker text is larger than " +
                                            std::to_string(kMaxMarkerFileSize) + " bytes"));
  }
  const fs::path dir = services_dir() / copy.service_name;
  auto services = open_directory(AT_FDCWD, services_dir().c_str());
  if (!services) {
    return fail(
        CorvaneError::file_system(dir, "Failed to create service directory: " + errno_description(services.error())));
  }
  auto dir_fd = open_service_directory(services->get(), copy.service_name, dir);
  if (!dir_fd) return fail(std::move(dir_fd.error()));
  const bool sync = change == Change::Whole;
  if (auto installed = install_marker_file(dir_fd->get(), dir, *text, sync); !installed) return installed;
  record_change(copy.service_name, &copy);
  log::note_instance(copy.service_name, instance_identity(copy));
  if (sync) {
    if (auto synced = sync_directory(dir_fd->get(), dir, "service"); !synced) return synced;
  }
  log::debug(kTarget, "Saved instance marker for service: {}", copy.service_name);
  return {};
}

Status InstanceStore::sync_marker(std::string_view name) {
  if (!is_plain_path_component(name)) return fail(invalid_name(name));
  const std::string key(name);
  const fs::path dir = services_dir() / key;
  auto services = open_directory(AT_FDCWD, services_dir().c_str());
  auto dir_fd = services ? open_directory(services->get(), key.c_str()) : std::unexpected(services.error());
  if (!dir_fd) {
    if (dir_fd.error() == ENOENT) return {};  // removed meanwhile: nothing is left to sync
    return fail(
        CorvaneError::file_system(dir, "Failed to sync service directory: " + errno_description(dir_fd.error())));
  }
  return sync_installed_file(dir_fd->get(), dir, kMarkerFileName);
}

Status InstanceStore::delete_marker(std::string_view name) {
  if (!is_plain_path_component(name)) return fail(invalid_name(name));
  const std::string key(name);
  record_change(key, nullptr);
  const fs::path path = marker_path(name);
  auto services = open_directory(AT_FDCWD, services_dir().c_str());
  auto dir_fd = services ? open_directory(services->get(), key.c_str()) : std::unexpected(services.error());
  if (!dir_fd && dir_fd.error() != ENOENT) {
    log::warn(kTarget, "Not deleting in service directory {}: {}", shown(path.parent_path()),
              errno_description(dir_fd.error()));
  } else if (dir_fd) {
    if (::unlinkat(dir_fd->get(), kMarkerFileName, 0) != 0 && errno != ENOENT) {
      const int error = errno;
      return fail(CorvaneError::file_system(path, "Failed to delete marker file: " + errno_description(error)));
    }
    // The removal is not synced: a marker that a power loss brings back records a process that
    // is gone by then, which discovery drops; the sync would only hold up the restart that follows.
    // Only an empty directory goes; one that holds logs or anything else fails with ENOTEMPTY.
    if (::unlinkat(services->get(), key.c_str(), AT_REMOVEDIR) == 0) ::fsync(services->get());
  }
  // A load that read the file before the unlink must not install it afterwards.
  record_change(key, nullptr);
  log::forget_lines(key);
  log::info(kTarget, "Deleted instance marker for service: {}", name);
  return {};
}

Result<InstanceMarker> InstanceStore::load_marker_from_file(const fs::path& path) {
  auto read = read_marker_at(AT_FDCWD, path.c_str(), path);
  if (!read) return fail(std::move(read.error().error));
  return std::move(read->marker);
}

void InstanceStore::scan_entry(int services_fd, const char* name, bool sweep, MarkerMap& map, StampMap& stamps) {
  // (its path only for messages and the reading of its marker)
  const auto dir = [&] { return services_dir() / name; };
  auto dir_fd = open_directory(services_fd, name);
  if (!dir_fd) {
    if (dir_fd.error() == ELOOP)
      log::warn(kTarget, "Skipping service directory that is a symbolic link: {}", shown(dir()));
    const MarkerReadError failure = directory_failure(dir_fd.error(), dir());
    if (failure.cause == Cause::Io && is_plain_path_component(name)) {
      log_unreadable(name, failure.error);
    }
    return;  // a plain file, gone, or not to be read now
  }
  if (!is_valid_utf8(name) || !is_plain_path_component(name)) {
    log::warn(kTarget, "Skipping directory with invalid name: {}", shown(dir()));
    return;
  }
  if (sweep) sweep_stale_temporaries(dir_fd->get());
  if (std::optional<FileStamp> stamp = marker_stamp(dir_fd->get())) {
    if (std::optional<InstanceMarker> marker = unchanged_marker(name, *stamp)) {
      log_loaded(*marker);
      stamps.insert_or_assign(name, *stamp);
      map.insert_or_assign(name, std::move(*marker));
      return;
    }
  }
  const fs::path marker_file = dir() / kMarkerFileName;
  auto read = read_marker_at(dir_fd->get(), kMarkerFileName, marker_file);
  if (!read) {
    if (read.error().cause == Cause::Missing) return;
    if (read.error().cause == Cause::Io) {  // kept, and written when it appears or changes
      log_unreadable(name, read.error().error);
      return;
    }
    log::error(kTarget, "Failed to load instance marker from {}: {}. Skipping.", shown(marker_file),
               read.error().error.to_string());
    if (const int error = remove_marker_if_same(dir_fd->get(), read.error().id); error != 0) {
      log::debug(kTarget, "Failed to remove corrupt marker file {}: {}", shown(marker_file), errno_description(error));
    }
    return;
  }
  if (read->marker.service_name != name) {
    log::warn(kTarget, "Service name mismatch in {}: expected '{}', found '{}'. Removing mismatched marker.",
              shown(marker_file), name, read->marker.service_name);
    if (const int error = remove_marker_if_same(dir_fd->get(), read->id); error != 0) {
      log::debug(kTarget, "Failed to remove mismatched marker file {}: {}", shown(marker_file),
                 errno_description(error));
    }
    return;
  }
  log_loaded(read->marker);
  log::failure_ended(kTarget, {name, kUnreadable}, "loads", "The marker of service '{}'", name);
  if (settled(read->stamp)) stamps.insert_or_assign(name, read->stamp);
  map.insert_or_assign(name, std::move(read->marker));
}

std::optional<InstanceMarker> InstanceStore::unchanged_marker(const std::string& name, const FileStamp& stamp) {
  std::shared_lock lock(mu_);
  auto known = stamps_.find(name);
  if (known == stamps_.end() || known->second != stamp || !cache_) return std::nullopt;
  auto cached = cache_->markers->find(name);
  if (cached == cache_->markers->end()) return std::nullopt;
  return cached->second;
}

bool InstanceStore::sweep_due() {
  const SteadyClock::time_point now = steady_now_();
  std::unique_lock lock(mu_);
  if (last_sweep_ && now - *last_sweep_ < kStaleTemporaryAge) return false;
  last_sweep_ = now;
  return true;
}

Result<std::shared_ptr<const MarkerMap>> InstanceStore::load_all_internal(bool use_cache) {
  if (use_cache) {
    if (std::shared_ptr<const MarkerMap> cached = cached_all()) return cached;
  }
  const std::uint64_t started = generation();
  const fs::path services = services_dir();
  auto services_fd = open_directory(AT_FDCWD, services.c_str());
  if (!services_fd) {
    return fail(CorvaneError::file_system(
        services, "Failed to read services directory: " + errno_description(services_fd.error())));
  }
  auto entries = list_entries(services_fd->get());
  if (!entries) return fail(CorvaneError::io(std::error_code(entries.error(), std::generic_category())));
  const bool sweep = sweep_due();
  if (!sweep) {
    if (auto listed = listed_stamps(services_fd->get(), *entries)) {
      if (std::shared_ptr<const MarkerMap> same = renew_unchanged(*listed, started)) return same;
    }
  }
  auto map = std::make_shared<MarkerMap>();
  StampMap stamps;
  for (const ListedEntry& entry : *entries) {
    scan_entry(services_fd->get(), entry.name.c_str(), sweep, *map, stamps);
  }
  std::size_t count = map->size();
  {
    std::unique_lock lock(mu_);
    // A save or delete since the scan began may have changed a file after it was read.
    if (generation_ == started) {
      cache_ = MarkerCache{map, steady_now_()};
      stamps_ = std::move(stamps);
    }
  }
  log::debug(kTarget, "Loaded {} instance markers from disk", count);
  return std::shared_ptr<const MarkerMap>(std::move(map));
}

std::shared_ptr<const MarkerMap> InstanceStore::renew_unchanged(
    std::span<const std::pair<std::string_view, FileStamp>> listed, std::uint64_t started) {
  std::unique_lock lock(mu_);
  if (generation_ != started || !cache_ || cache_->markers->size() != listed.size()) return nullptr;
  for (const auto& [name, stamp] : listed) {
    auto known = stamps_.find(std::string(name));
    if (known == stamps_.end() || known->second != stamp || !cache_->markers->contains(known->first)) return nullptr;
  }
  cache_->loaded_at = steady_now_();
  log::debug(kTarget, "Instance markers unchanged on disk ({} services)", listed.size());
  return cache_->markers;
}

std::shared_ptr<const MarkerMap> InstanceStore::cached_all() {
  std::shared_lock lock(mu_);
  if (!cache_ || steady_now_() - cache_->loaded_at >= kCacheTtl) return nullptr;
  log::debug(kTarget, "Returning cached instance markers ({} services)", cache_->markers->size());
  return cache_->markers;
}

std::optional<InstanceMarker> InstanceStore::cached_locked(const std::string& key) const {
  if (!cache_) return std::nullopt;
  auto found = cache_->markers->find(key);
  if (found == cache_->markers->end()) return std::nullopt;
  log::debug(kTarget, "Returning cached instance marker for: {}", key);
  return found->second;
}

std::optional<InstanceMarker> InstanceStore::cached(std::string_view name) {
  if (!is_plain_path_component(name)) return std::nullopt;
  const std::string key(name);
  std::shared_lock lock(mu_);
  return cached_locked(key);
}

Result<std::optional<InstanceMarker>> InstanceStore::load(std::string_view name) {
  const std::string key(name);
  if (!is_plain_path_component(name)) {
    log::debug(kTarget, "No instance marker found for: {}", utf8_lossy(name));
    return std::nullopt;
  }
  std::uint64_t started;
  {
    std::shared_lock lock(mu_);
    started = generation_;
    if (std::optional<InstanceMarker> found = cached_locked(key)) return found;
  }
  const fs::path path = marker_path(name);
  auto services = open_directory(AT_FDCWD, services_dir().c_str());
  auto dir_fd = services ? open_directory(services->get(), key.c_str()) : std::unexpected(services.error());
  auto read = dir_fd ? read_marker_at(dir_fd->get(), kMarkerFileName, path)
                     : std::unexpected(directory_failure(dir_fd.error(), path.parent_path()));
  if (!read && read.error().cause == Cause::Missing) {
    log::debug(kTarget, "No instance marker found for: {}", key);
    log::failure_ended(kTarget, {key, kUnreadable}, "loads", "The marker of service '{}'", key);
    return std::nullopt;
  }
  if (!read) {
    if (read.error().cause == Cause::Io) {
      // Neither absent nor corrupt: whoever asked must leave the service as it is.
      log_unreadable(key, read.error().error);
      return fail(std::move(read.error().error));
    }
    log::error(kTarget, "Failed to load marker for {}: {}. Removing corrupt marker.", key,
               read.error().error.to_string());
    if (const int error = remove_marker_if_same(dir_fd->get(), read.error().id); error != 0) {
      log::debug(kTarget, "Failed to remove corrupt marker: {}", errno_description(error));
    }
    return std::nullopt;
  }
  if (read->marker.service_name != key) {
    log::warn(kTarget, "Service name mismatch in marker: expected '{}', found '{}'. Removing marker.", key,
              read->marker.service_name);
    if (const int error = remove_marker_if_same(dir_fd->get(), read->id); error != 0) {
      log::debug(kTarget, "Failed to remove mismatched marker: {}", errno_description(error));
    }
    return std::nullopt;
  }
  {
    std::unique_lock lock(mu_);
    if (generation_ != started) {
      // A save or delete ran meanwhile; the file read may be older than the cache. Answer what was
      // read, but leave the cache to the writers.
    } else if (cache_) {
      writable_map().insert_or_assign(key, read->marker);
    } else {
      // One marker is no full scan: the cache starts out stale, so that the next full load scans.
      cache_ = MarkerCache{std::make_shared<MarkerMap>(MarkerMap{{key, read->marker}}), steady_now_() - kCacheTtl};
    }
  }
  log_loaded(read->marker);
  log::failure_ended(kTarget, {key, kUnreadable}, "loads", "The marker of service '{}'", key);
  return std::optional<InstanceMarker>(std::move(read->marker));
}

}  // namespace corvane
