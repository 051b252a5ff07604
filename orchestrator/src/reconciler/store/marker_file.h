// The file work of the instance store. Every path below the services directory is reached from a
// directory descriptor opened without following a symbolic link, so a service directory that is a
// link is never written through or deleted in. Blocking; callable from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "reconciler/records/instance_marker.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace corvane {

// Markers are small; a larger file is not one (the store refuses to write one, too).
inline constexpr std::size_t kMaxMarkerFileSize = 16 * 1024 * 1024;
// The file name of a marker inside its service directory.
inline constexpr char kMarkerFileName[] = "instance.json";
// The file name of the end record (end_record_file.h) inside its service directory.
inline constexpr char kEndRecordFileName[] = "ended.json";
// A temporary file of a save older than this is left over from a failed or abandoned save.
inline constexpr std::chrono::minutes kStaleTemporaryAge{1};

// Which file a read saw, so that a bad marker is removed only while it is still that file.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};

// What a file looked like when it was read: a save puts a new file (a new inode) in place, and a
// file written in place changes its size or modification time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct MarkerRead {
  InstanceMarker marker;
  FileId id;
  FileStamp stamp;
};

struct MarkerReadError {
  // Missing: there is no file (ENOENT at the open): no marker, nothing to report.
  // Content: the file was read but is no marker (not UTF-8, too large, does not parse, fails
  // validation); `id` names it. Io: the file could not be read (EACCES, EMFILE, EIO, not a regular
  // file, a symbolic link...); the marker may well be good, so the file must be kept.
  enum class Cause { Missing, Content, Io };
  CorvaneError error;
  Cause cause;
  FileId id;
};

// The openat(2) through which the store opens its directories and reads marker files. Tests put in
// one that fails as the system can (EACCES, EMFILE, EIO) for the files they choose; none (the
// default) is the system's own. Set it before the store is used, and back to none after.
using MarkerOpenAt = int (*)(int at, const char* name, int flags);
void set_marker_openat(MarkerOpenAt call);
// The fsync(2) through which the store syncs its files and directories. Tests put in one that
// waits or fails; none (the default) is the system's own. Set it before the store is used, and
// back to none after.
using MarkerFsync = int (*)(int fd);
void set_marker_fsync(MarkerFsync call);

// Opens the directory `name` below `at` (a directory descriptor or AT_FDCWD) without following a
// link at `name` itself. The errno on failure (ELOOP for a link, ENOTDIR for another file).
std::expected<UniqueFd, int> open_directory(int at, const char* name);

// Reads, parses and validates the file `name` below `at` (opened without following a link);
// `shown` is its path for messages. Errors: FileSystem "Failed to read marker file: {}",
// Serialization "Failed to parse marker file {}: {}", Manifest "Invalid marker in {}: {}".
std::expected<MarkerRead, MarkerReadError> read_marker_at(int at, const char* name, const std::filesystem::path& shown);

// The stamp of the marker file below `dir_fd` (a link is not followed); nullopt when it is no
// regular file or cannot be looked at.
std::optional<FileStamp> marker_stamp(int dir_fd);
// The stamp of a file whose status has been read.
inline FileStamp stamp_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Unlinks the marker file of `dir_fd` only while it is still the file `id`; 0 (also when it
// changed or vanished meanwhile) or the errno of the unlink.
int remove_marker_if_same(int dir_fd, FileId id);

// The service directory `name` below `services_fd`: created 0700 (the services directory synced
// after), an existing one brought to 0700; a link or another kind of file fails. FileSystem "Failed
// to create service directory: {}" at `dir`.
Result<UniqueFd> open_service_directory(int services_fd, const std::string& name, const std::filesystem::path& dir);

// Writes `text` to ".instance.json.<uuid>.tmp" (0600) in `dir_fd`, syncs it (when `sync`) and
// renames it onto "instance.json". A failure removes the temporary file and leaves the previous
// "instance.json" whole. FileSystem errors at the temporary path (below `dir`): "Failed to create
// temp file: {}", "Failed to write to temp file: {}", "Failed to sync temp file: {}", "Failed to
// rename to {}: {}".
Status install_marker_file(int dir_fd, const std::filesystem::path& dir, std::string_view text, bool sync = true);
// The same for the file `file_name` (its temporary file ".{file_name}.<uuid>.tmp").
Status install_file(int dir_fd, const std::filesystem::path& dir, const char* file_name, std::string_view text,
                    bool sync = true);

// fsync of a directory; FileSystem "Failed to sync {what} directory: {}" at `dir`.
Status sync_directory(int dir_fd, const std::filesystem::path& dir, std::string_view what);
// The syncs that install_file leaves out without `sync`, for the file `file_name` that stands in
// `dir_fd` now: the file (opened without following a link; FileSystem "Failed to sync {file_name}:
// {}" at its path), then the directory (sync_directory, "service"). A file that is no longer there
// (a stop removed it meanwhile) needs no sync: only the directory is synced.
Status sync_installed_file(int dir_fd, const std::filesystem::path& dir, const char* file_name);

// Removes the temporary files of saves (of markers and end records) in `dir_fd` that are older
// than kStaleTemporaryAge.
void sweep_stale_temporaries(int dir_fd);

}  // namespace corvane
