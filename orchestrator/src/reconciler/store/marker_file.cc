#include "reconciler/store/marker_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "reconciler/records/marker_json.h"
#include "util/utf8.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; the error of close, or 0.
  int close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string new_temp_name() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(".instance.json.") + text + ".tmp";
}

MarkerReadError read_failure(const fs::path& path, std::string reason, MarkerReadError::Cause cause) {
  return {CorvaneError::file_system(path, "Failed to read marker file: " + reason), cause};
}

// The whole file, or why it could not be had.
std::expected<std::string, MarkerReadError> read_text(const fs::path& path) {
  using Cause = MarkerReadError::Cause;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(read_failure(path, errno_text(errno), Cause::Io));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(read_failure(path, errno_text(errno), Cause::Io));
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_failure(path, errno_text(EISDIR), Cause::Io));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_failure(path, "not a regular file", Cause::Io));
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(read_failure(path, errno_text(errno), Cause::Io));
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxMarkerFileSize) {
      return std::unexpected(
          read_failure(path, fmt::format("file is larger than {} bytes", kMaxMarkerFileSize), Cause::Content));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) {
    return std::unexpected(read_failure(path, "stream did not contain valid UTF-8", Cause::Content));
  }
  return text;
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CorvaneError::io(std::error_code(errno, std::generic_category())));
    if (n == 0) return fail(CorvaneError::io(std::make_error_code(std::errc::io_error)));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int sync_directory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

}  // namespace

std::expected<InstanceMarker, MarkerReadError> read_marker_file(const fs::path& path) {
  using Cause = MarkerReadError::Cause;
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  const std::string shown = utf8_lossy(path.native());
  auto marker = read_marker_json(*text);
  if (!marker) {
    return std::unexpected(MarkerReadError{
        CorvaneError::serialization(fmt::format("Failed to parse marker file {}: {}", shown, marker.error())),
        Cause::Content});
  }
  if (auto valid = marker->validate(); !valid) {
    return std::unexpected(MarkerReadError{
        CorvaneError::manifest(fmt::format("Invalid marker in {}: {}", shown, valid.error())), Cause::Content});
  }
  return std::move(*marker);
}

Status create_service_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (!ec && ::mkdir(dir.c_str(), 0700) != 0) {
    const int error = errno;
    if (error != EEXIST || !fs::is_directory(dir, ec)) ec = std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category());
  }
  if (ec) return fail(CorvaneError::file_system(dir, "Failed to create service directory: " + ec.message()));
  return {};
}

Status replace_marker_file(const fs::path& dir, std::string_view text) {
  const fs::path temp = dir / new_temp_name();
  const fs::path target = dir / "instance.json";
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(CorvaneError::file_system(temp, "Failed to create temp file: " + errno_text(errno)));
  if (auto written = write_all(fd.get(), text); !written) {
    return fail(CorvaneError::file_system(temp, "Failed to write to temp file: " + written.error().io_error().message()));
  }
  if (::fsync(fd.get()) != 0) return fail(CorvaneError::file_system(temp, "Failed to sync temp file: " + errno_text(errno)));
  if (const int error = fd.close(); error != 0) {
    return fail(CorvaneError::file_system(temp, "Failed to write to temp file: " + errno_text(error)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail(CorvaneError::file_system(
        temp, fmt::format("Failed to rename to {}: {}", utf8_lossy(target.native()), errno_text(errno))));
  }
  if (const int error = sync_directory(dir); error != 0) {
    return fail(CorvaneError::file_system(dir, "Failed to sync service directory: " + errno_text(error)));
  }
  return {};
}

}  // namespace corvane
