#include "reconciler/store/instance_store.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "reconciler/records/marker_json.h"
#include "util/utf8.h"
#include "reconciler/store/marker_file.h"
#include "util/log.h"
#include "util/path_name.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "corvane::reconciler::store";

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

CorvaneError invalid_name(std::string_view name) {
  return CorvaneError::service(std::string(name), "Invalid service name: not a single plain path component");
}

// Follows links; a path whose status cannot be read does not exist.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Removes the file itself (a link, not what it points to); 0 or the error.
int remove_file(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Removes an empty service directory; leaves it when it cannot be listed or holds anything.
void remove_if_empty(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  bool empty = true;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  if (empty) ::rmdir(dir.c_str());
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
  return services_dir() / fs::path(std::string(name)) / "instance.json";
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

Status InstanceStore::save(const InstanceMarker& marker) {
  InstanceMarker copy = marker;
  copy.touch();
  if (auto valid = copy.validate(); !valid) return fail(CorvaneError::manifest("Invalid instance marker: " + valid.error()));
  if (!is_plain_path_component(copy.service_name)) return fail(invalid_name(copy.service_name));
  const fs::path dir = services_dir() / copy.service_name;
  if (auto r = create_service_directory(dir); !r) return r;
  auto text = write_marker_json(copy);
  if (!text) return fail(CorvaneError::serialization("Failed to serialize instance marker: " + text.error()));
  if (text->size() > kMaxMarkerFileSize) {
    return fail(CorvaneError::serialization("Failed to serialize instance marker: marker text is larger than " +
                                            std::to_string(kMaxMarkerFileSize) + " bytes"));
  }
  if (auto r = replace_marker_file(dir, *text); !r) return r;
  {
    std::unique_lock lock(mu_);
    if (cache_) writable_map().insert_or_assign(copy.service_name, copy);
  }
  log::debug(kTarget, "Saved instance marker for service: {}", copy.service_name);
  return {};
}

Status InstanceStore::delete_marker(std::string_view name) {
  if (!is_plain_path_component(name)) return fail(invalid_name(name));
  {
    std::unique_lock lock(mu_);
    if (cache_) writable_map().erase(std::string(name));
  }
  const fs::path path = marker_path(name);
  if (path_exists(path)) {
    const int error = remove_file(path);
    if (error != 0 && error != ENOENT) {
      return fail(CorvaneError::file_system(path, "Failed to delete marker file: " + errno_text(error)));
    }
  }
  const fs::path dir = path.parent_path();
  if (path_exists(dir)) remove_if_empty(dir);
  log::info(kTarget, "Deleted instance marker for service: {}", name);
  return {};
}

Result<InstanceMarker> InstanceStore::load_marker_from_file(const fs::path& path) {
  auto marker = read_marker_file(path);
  if (!marker) return fail(std::move(marker.error().error));
  return std::move(*marker);
}

void InstanceStore::scan_entry(const fs::path& path, MarkerMap& map) {
  if (!is_dir(path)) return;
  const std::string name = path.filename().native();
  if (!is_valid_utf8(name) || !is_plain_path_component(name)) {
    log::warn(kTarget, "Skipping directory with invalid name: {}", shown(path));
    return;
  }
  const fs::path marker_file = path / "instance.json";
  if (!path_exists(marker_file)) return;
  auto marker = read_marker_file(marker_file);
  if (!marker) {
    log::error(kTarget, "Failed to load instance marker from {}: {}. Skipping.", shown(marker_file),
               marker.error().error.to_string());
    if (marker.error().cause == MarkerReadError::Cause::Content) {
      if (const int error = remove_file(marker_file); error != 0) {
        log::debug(kTarget, "Failed to remove corrupt marker file {}: {}", shown(marker_file), errno_text(error));
      }
    }
    return;
  }
  if (marker->service_name != name) {
    log::warn(kTarget, "Service name mismatch in {}: expected '{}', found '{}'. Removing mismatched marker.",
              shown(marker_file), name, marker->service_name);
    if (const int error = remove_file(marker_file); error != 0) {
      log::debug(kTarget, "Failed to remove mismatched marker file {}: {}", shown(marker_file), errno_text(error));
    }
    return;
  }
  log::info(kTarget, "Loaded instance marker for service: {}", name);
  map.insert_or_assign(name, std::move(*marker));
}

Result<std::shared_ptr<const MarkerMap>> InstanceStore::load_all_internal(bool use_cache) {
  if (use_cache) {
    std::shared_lock lock(mu_);
    if (cache_ && steady_now_() - cache_->loaded_at < kCacheTtl) {
      log::debug(kTarget, "Returning cached instance markers ({} services)", cache_->markers->size());
      return std::shared_ptr<const MarkerMap>(cache_->markers);
    }
  }
  const fs::path services = services_dir();
  std::error_code ec;
  fs::directory_iterator it(services, ec);
  if (ec) return fail(CorvaneError::file_system(services, "Failed to read services directory: " + ec.message()));
  auto map = std::make_shared<MarkerMap>();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    scan_entry(it->path(), *map);
  }
  if (ec) return fail(CorvaneError::io(ec));
  std::size_t count = map->size();
  {
    std::unique_lock lock(mu_);
    cache_ = MarkerCache{map, steady_now_()};
  }
  log::debug(kTarget, "Loaded {} instance markers from disk", count);
  return std::shared_ptr<const MarkerMap>(std::move(map));
}

Result<std::optional<InstanceMarker>> InstanceStore::load(std::string_view name) {
  const std::string key(name);
  if (!is_plain_path_component(name)) {
    log::debug(kTarget, "No instance marker found for: {}", utf8_lossy(name));
    return std::nullopt;
  }
  {
    std::shared_lock lock(mu_);
    if (cache_) {
      if (auto found = cache_->markers->find(key); found != cache_->markers->end()) {
        log::debug(kTarget, "Returning cached instance marker for: {}", key);
        return found->second;
      }
    }
  }
  const fs::path path = marker_path(name);
  if (!path_exists(path)) {
    log::debug(kTarget, "No instance marker found for: {}", key);
    return std::nullopt;
  }
  auto marker = read_marker_file(path);
  if (!marker) {
    if (marker.error().cause == MarkerReadError::Cause::Io) {
      log::error(kTarget, "Failed to load marker for {}: {}. Leaving the file in place.", key,
                 marker.error().error.to_string());
      return std::nullopt;
    }
    log::error(kTarget, "Failed to load marker for {}: {}. Removing corrupt marker.", key,
               marker.error().error.to_string());
    if (const int error = remove_file(path); error != 0) {
      log::debug(kTarget, "Failed to remove corrupt marker: {}", errno_text(error));
    }
    return std::nullopt;
  }
  if (marker->service_name != key) {
    log::warn(kTarget, "Service name mismatch in marker: expected '{}', found '{}'. Removing marker.", key,
              marker->service_name);
    if (const int error = remove_file(path); error != 0) {
      log::debug(kTarget, "Failed to remove mismatched marker: {}", errno_text(error));
    }
    return std::nullopt;
  }
  {
    std::unique_lock lock(mu_);
    if (cache_) {
      writable_map().insert_or_assign(key, *marker);
    } else {
      // One marker is no full scan: the cache starts out stale, so that the next full load scans.
      cache_ = MarkerCache{std::make_shared<MarkerMap>(MarkerMap{{key, *marker}}), steady_now_() - kCacheTtl};
    }
  }
  log::info(kTarget, "Loaded instance marker for service: {}", key);
  return std::optional<InstanceMarker>(std::move(*marker));
}

}  // namespace corvane
