/*
 * Reads, installs, compares and removes record files through an open directory descriptor. A read
 * collects one regular file's bytes, then checks, parses and validates them, and sorts each
 * failure by cause so that a caller knows whether the file may be discarded. An install writes a
 * uniquely named temporary file and renames it over the final name in the same directory, so a
 * reader finds the old text or the new, never a mixture. install_file does not sync the directory;
 * sync_directory or sync_installed_file does that afterwards. The open and fsync hooks are
 * process-wide state, consulted at each hooked call.
 */
#include "reconciler/store/marker_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "reconciler/records/marker_json.h"
#include "util/errno_text.h"
#include "util/utf8.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempSuffix = ".tmp";

// Null selects the system call. Relaxed access keeps the pointer itself whole but orders no other
// memory, so a hook has to be in place before other threads use the store.
std::atomic<MarkerOpenAt> marker_openat{nullptr};

// The hook is loaded once into a local, so a reset between the test and the call cannot lead to a
// call through null. No mode is passed, so flags must not contain O_CREAT.
int open_at(int at, const char* name, int flags) {
  if (MarkerOpenAt call = marker_openat.load(std::memory_order_relaxed)) return call(at, name, flags);
  return ::openat(at, name, flags);
}

std::atomic<MarkerFsync> marker_fsync{nullptr};

int sync_fd(int fd) {
  if (MarkerFsync call = marker_fsync.load(std::memory_order_relaxed)) return call(fd);
  return ::fsync(fd);
}

// ".{file_name}.<uuid>.tmp"
std::string new_temp_name(std::string_view file_name) {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of UUID text and the terminating null.
  char text[37];
  uuid_unparse_lower(id, text);
  return "." + std::string(file_name) + "." + text + std::string(kTempSuffix);
}

// The default id (0, 0) stands for a file that was not identified. Content failures pass the real
// one, which remove_marker_if_same needs.
MarkerReadError read_failure(const fs::path& path, std::string reason, MarkerReadError::Cause cause, FileId id = {}) {
  return {CorvaneError::file_system(path, "Failed to read marker file: " + reason), cause, id};
}

struct FileText {
  std::string text;
  FileId id;
  FileStamp stamp;
};

// The whole file, or why it could not be had.
std::expected<FileText, MarkerReadError> read_text(int at, const char* name, const fs::path& shown) {
  using Cause = MarkerReadError::Cause;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check below then
  // rejects it. With O_NOFOLLOW a link fails here and counts as Io.
  UniqueFd fd(open_at(at, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) {
    const int error = errno;
    return std::unexpected(read_failure(shown, errno_description(error), error == ENOENT ? Cause::Missing : Cause::Io));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(read_failure(shown, errno_description(errno), Cause::Io));
  // A directory can be opened read-only, so it has to be turned away here. The checks use the
  // descriptor, not the name, so they apply to the very file that is read.
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_failure(shown, errno_description(EISDIR), Cause::Io));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_failure(shown, "not a regular file", Cause::Io));
  const FileId id{st.st_dev, st.st_ino};
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(read_failure(shown, errno_description(errno), Cause::Io));
    if (n == 0) break;
    // Counts the bytes read instead of relying on st_size, because the file may grow meanwhile.
    // Exactly 16777216 bytes pass; one more fails before it is appended.
    if (text.size() + static_cast<std::size_t>(n) > kMaxMarkerFileSize) {
      return std::unexpected(
          read_failure(shown, fmt::format("file is larger than {} bytes", kMaxMarkerFileSize), Cause::Content, id));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) {
    return std::unexpected(read_failure(shown, "stream did not contain valid UTF-8", Cause::Content, id));
  }
  // The status was taken before the first read, so a write in place during the read can still show
  // up as a difference from a later marker_stamp.
  return FileText{std::move(text), id, stamp_of(st)};
}

// 0 or the errno of the first failing write; a write that takes no byte counts as EIO.
int write_all(int fd, std::string_view text) {
  // A short write is no error: if 4 of 10 bytes are taken, the next round offers the other 6.
  // Failing on zero keeps the loop from spinning forever.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes, syncs (when `sync`) and closes the new temporary file; the failure's error, the file
// still there.
Status write_temporary(UniqueFd fd, const fs::path& temp, std::string_view text, bool sync) {
  if (const int error = write_all(fd.get(), text); error != 0) {
    return fail(CorvaneError::file_system(temp, "Failed to write to temp file: " + errno_description(error)));
  }
  // Has to come after the last write and before the caller's rename; otherwise a crash could leave
  // the final name on incomplete data.
  if (sync && sync_fd(fd.get()) != 0) {
    return fail(CorvaneError::file_system(temp, "Failed to sync temp file: " + errno_description(errno)));
  }
  // Closed explicitly because close can report a delayed write error, which must stop the rename.
  if (const int error = fd.close(); error != 0) {
    return fail(CorvaneError::file_system(temp, "Failed to write to temp file: " + errno_description(error)));
  }
  return {};
}

// ".<file name>.<something>" + kTempSuffix, for either record's file name.
bool is_temporary_name(std::string_view name) {
  // The length test rejects ".tmp" itself, whose dot belongs to the suffix; the subtraction below
  // would wrap around (4 - 1 - 4).
  if (name.size() <= 1 + kTempSuffix.size() || !name.starts_with('.') || !name.ends_with(kTempSuffix)) return false;
  const std::string_view middle = name.substr(1, name.size() - 1 - kTempSuffix.size());
  for (std::string_view file_name : {std::string_view(kMarkerFileName), std::string_view(kEndRecordFileName)}) {
    // ".instance.json.x.tmp" has the middle "instance.json.x": 15 characters, more than 13 + 1, so
    // it matches. ".instance.json..tmp" leaves 14 and does not.
    if (middle.size() > file_name.size() + 1 && middle.starts_with(file_name) && middle[file_name.size()] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

void set_marker_openat(MarkerOpenAt call) { marker_openat.store(call, std::memory_order_relaxed); }

void set_marker_fsync(MarkerFsync call) { marker_fsync.store(call, std::memory_order_relaxed); }

std::expected<UniqueFd, int> open_directory(int at, const char* name) {
  UniqueFd fd(open_at(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  // Saved because fstatat may overwrite errno; this error is still the one returned if that look
  // fails.
  const int error = errno;
  // Linux reports a link as "not a directory" when both flags are given; tell it apart.
  struct stat st;
  if (error == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(ELOOP);
  }
  return std::unexpected(error);
}

std::expected<MarkerRead, MarkerReadError> read_marker_at(int at, const char* name, const fs::path& shown) {
  using Cause = MarkerReadError::Cause;
  auto text = read_text(at, name, shown);
  if (!text) return std::unexpected(text.error());
  const std::string path = utf8_lossy(shown.native());
  auto marker = read_marker_json(text->text);
  if (!marker) {
    return std::unexpected(MarkerReadError{
        CorvaneError::serialization(fmt::format("Failed to parse marker file {}: {}", path, marker.error())),
        Cause::Content, text->id});
  }
  if (auto valid = marker->validate(); !valid) {
    return std::unexpected(
        MarkerReadError{CorvaneError::manifest(fmt::format("Invalid marker in {}: {}", path, valid.error())),
                        Cause::Content, text->id});
  }
  return MarkerRead{std::move(*marker), text->id, text->stamp};
}

// Built by the same stamp_of as the stamp of a read, so comparing the two tells whether the marker
// changed without opening it.
std::optional<FileStamp> marker_stamp(int dir_fd) {
  struct stat st;
  if (::fstatat(dir_fd, kMarkerFileName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

int remove_marker_if_same(int dir_fd, FileId id) {
  struct stat st;
  if (::fstatat(dir_fd, kMarkerFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  // Both numbers are compared because an inode number is unique only within one device.
  if (st.st_dev != id.device || st.st_ino != id.inode) return 0;  // replaced by a save meanwhile
  if (::unlinkat(dir_fd, kMarkerFileName, 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

Result<UniqueFd> open_service_directory(int services_fd, const std::string& name, const fs::path& dir) {
  const auto failed = [&](int error) {
    return fail(CorvaneError::file_system(dir, "Failed to create service directory: " + errno_description(error)));
  };
  bool created = false;
  // Creating first and accepting EEXIST leaves no gap between a check and the creation. What
  // already stands there is judged by open_directory.
  if (::mkdirat(services_fd, name.c_str(), 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    return failed(errno);
  }
  auto fd = open_directory(services_fd, name.c_str());
  if (!fd) return failed(fd.error());
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return failed(errno);
  // The mask includes the setuid, setgid and sticky bits, so 0755 and 02700 are both brought to
  // 0700. A new directory may need this too, after the umask or an inherited setgid bit.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd->get(), 0700) != 0) return failed(errno);
  // Only a new directory adds an entry to the parent that has to survive a crash.
  if (created) {
    if (auto synced = sync_directory(services_fd, dir.parent_path(), "services"); !synced)
      return fail(std::move(synced.error()));
  }
  return std::move(*fd);
}

Status install_marker_file(int dir_fd, const fs::path& dir, std::string_view text, bool sync) {
  return install_file(dir_fd, dir, kMarkerFileName, text, sync);
}

Status install_file(int dir_fd, const fs::path& dir, const char* file_name, std::string_view text, bool sync) {
  const std::string temp_name = new_temp_name(file_name);
  const fs::path temp = dir / temp_name;
  // O_EXCL refuses a name that already exists, so no other save's temporary file is overwritten.
  UniqueFd fd(::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(CorvaneError::file_system(temp, "Failed to create temp file: " + errno_description(errno)));
  Status done = write_temporary(std::move(fd), temp, text, sync);
  if (done && ::renameat(dir_fd, temp_name.c_str(), dir_fd, file_name) != 0) {
    done = fail(CorvaneError::file_system(
        temp,
        fmt::format("Failed to rename to {}: {}", utf8_lossy((dir / file_name).native()), errno_description(errno))));
  }
  // The unlink's own result is ignored so that the first error is the one reported. A file left by
  // a crash before this point is for sweep_stale_temporaries.
  if (!done) ::unlinkat(dir_fd, temp_name.c_str(), 0);
  return done;
}

Status sync_directory(int dir_fd, const fs::path& dir, std::string_view what) {
  if (sync_fd(dir_fd) != 0) {
    return fail(
        CorvaneError::file_system(dir, fmt::format("Failed to sync {} directory: {}", what, errno_description(errno))));
  }
  return {};
}

Status sync_installed_file(int dir_fd, const fs::path& dir, const char* file_name) {
  // A new read-only descriptor will do, since fsync flushes the file's data whichever descriptor
  // wrote it.
  UniqueFd fd(::openat(dir_fd, file_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // (errno is the open's or the sync's: the first of the two that failed)
  if ((!fd && errno != ENOENT) || (fd && sync_fd(fd.get()) != 0)) {
    return fail(CorvaneError::file_system(dir / file_name,
                                          fmt::format("Failed to sync {}: {}", file_name, errno_description(errno))));
  }
  return sync_directory(dir_fd, dir, "service");
}

void sweep_stale_temporaries(int dir_fd) {
  // closedir will close the descriptor it is given, so the stream gets a duplicate and the caller
  // keeps dir_fd. The two share a read position, hence the rewind below.
  UniqueFd listing(::dup(dir_fd));
  if (!listing) return;
  DIR* d = ::fdopendir(listing.get());
  if (d == nullptr) return;
  // The stream owns the descriptor from here on; without the release it would be closed twice.
  listing.release();
  ::rewinddir(d);
  const std::time_t cutoff =
      std::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(kStaleTemporaryAge).count();
  while (const dirent* e = ::readdir(d)) {
    if (!is_temporary_name(e->d_name)) continue;
    struct stat st;
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // At time 1000 the cutoff is 940: a file modified at 939 goes, one at 940 stays, as its save
    // may still be running. A failed unlink is left to a later sweep.
    if (st.st_mtime < cutoff) ::unlinkat(dir_fd, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace corvane
