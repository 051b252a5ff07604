#include "reconciler/log_relay/rotating_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace corvane::log_relay {
namespace {

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and its missing parents (0700: a service's directory is its own). Returns 0 or
// an errno.
int make_directories(const std::string& path) {
  if (path.empty() || is_directory(path)) return 0;
  if (::mkdir(path.c_str(), 0700) == 0) return 0;
  if (errno == ENOENT) {
    const std::string parent = parent_of(path);
    if (parent == path) return ENOENT;
    if (const int error = make_directories(parent)) return error;
    if (::mkdir(path.c_str(), 0700) == 0) return 0;
  }
  if (errno == EEXIST) return is_directory(path) ? 0 : ENOTDIR;
  return errno;
}

// The n of "{name}.{n}": a decimal number from 1, written without leading zeros; 0 for anything else.
std::uint64_t older_file_number(const char* entry, const std::string& name) {
  if (std::strncmp(entry, name.c_str(), name.size()) != 0) return 0;
  const char* digits = entry + name.size();
  if (*digits++ != '.' || *digits < '1' || *digits > '9') return 0;
  std::uint64_t n = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9' || p - digits >= 18) return 0;  // 18 digits keep n + 1 in range
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  return n;
}

// The numbers of the older files of `name` in `directory`, lowest first.
std::vector<std::uint64_t> older_file_numbers(const std::string& directory, const std::string& name) {
  std::vector<std::uint64_t> numbers;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return numbers;
  while (const dirent* entry = ::readdir(dir)) {
    if (const std::uint64_t n = older_file_number(entry->d_name, name)) numbers.push_back(n);
  }
  ::closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

RotatingWriter::RotatingWriter(std::string base_path, std::uint64_t size_limit, std::uint32_t rotated_count,
                               std::uint64_t line_slack, unsigned file_mode)
    : base_path_(std::move(base_path)),
      parent_(parent_of(base_path_)),
      file_name_(name_of(base_path_)),
      size_limit_(std::max<std::uint64_t>(size_limit, 1)),
      rotated_count_(rotated_count),
      line_slack_(std::min(line_slack, UINT64_MAX - size_limit_)),
      file_mode_(file_mode) {
  make_directories(parent_);
  open_base();
}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) ::close(fd_);
}

int RotatingWriter::write(const char* data, std::size_t size) {
  if (fd_ < 0) {
    // Space or the directory may be back: open the base file again (a full one rotates below).
    const int made = make_directories(parent_);
    if (const int opened = open_base()) return made != 0 ? made : opened;
  }
  int error = 0;
  for (;;) {
    const std::size_t fits = bytes_for_this_file(data, size);
    if (fits == size) {
      const int appended = append(data, size);
      return error != 0 ? error : appended;
    }
    if (fits > 0) {
      if (const int appended = append(data, fits)) return error != 0 ? error : appended;
      data += fits;
      size -= fits;
    }
    const int rotated = rotate();
    if (error == 0) error = rotated;
    if (fd_ < 0) return error != 0 ? error : EIO;  // the rest of the block is dropped
  }
}

// How many leading bytes of the block go into the current file before it is rotated: all of them
// while they stay within the limit or the line that crosses it has not ended yet (within the
// slack); else up to the newline of that line, or up to the limit plus the slack.
std::size_t RotatingWriter::bytes_for_this_file(const char* data, std::size_t size) const {
  if (byte_count_ >= size_limit_ && line_ended_) return 0;
  const std::uint64_t room = byte_count_ < size_limit_ ? size_limit_ - byte_count_ : 0;
  if (size <= room) return size;
  const std::uint64_t cap = size_limit_ + line_slack_;
  const std::uint64_t below_cap = byte_count_ < cap ? cap - byte_count_ : 0;
  const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(size, below_cap));
  // The crossing line ends at the first newline from the limit's last byte on.
  const std::size_t from = room > 0 ? static_cast<std::size_t>(room - 1) : 0;
  if (from < most) {
    if (const void* newline = std::memchr(data + from, '\n', most - from)) {
      return static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1;
    }
  }
  return most;
}

int RotatingWriter::append(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    byte_count_ += static_cast<std::uint64_t>(n);
    line_ended_ = data[n - 1] == '\n';
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int RotatingWriter::rotate() {
  int error = make_directories(parent_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  byte_count_ = 0;
  // Until the base file is out of the way the writer stays without a file: reopening it would
  // append beyond the limit.
  if (const int shifted = shift_older_files()) return error != 0 ? error : shifted;
  if (const int opened = open_base(); error == 0) error = opened;
  const std::vector<std::uint64_t> numbers = older_file_numbers(parent_, file_name_);
  for (std::size_t i = rotated_count_; i < numbers.size(); ++i) {
    if (::unlink(numbered(numbers[i]).c_str()) != 0 && errno != ENOENT && error == 0) error = errno;
  }
  return error;
}

// Makes room for number 1 (each older file in the way moves up by one, the highest first) and
// moves the base file there. A file that has vanished meanwhile is no obstacle; any other failure
// stops the shift, so that no file is renamed over another.
int RotatingWriter::shift_older_files() {
  const std::vector<std::uint64_t> numbers = older_file_numbers(parent_, file_name_);
  std::uint64_t free_number = 1;
  for (const std::uint64_t n : numbers) {
    if (n != free_number) break;
    ++free_number;
  }
  for (std::uint64_t n = free_number - 1; n >= 1; --n) {
    if (::rename(numbered(n).c_str(), numbered(n + 1).c_str()) != 0 && errno != ENOENT) return errno;
  }
  if (::rename(base_path_.c_str(), numbered(1).c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

int RotatingWriter::open_base() {
  fd_ = ::open(base_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, file_mode_);
  byte_count_ = 0;
  line_ended_ = true;  // a file left by an earlier writer ends with its line's newline
  if (fd_ < 0) return errno;
  struct stat st;
  if (::fstat(fd_, &st) == 0) byte_count_ = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

std::string RotatingWriter::numbered(std::uint64_t n) const {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%llu", static_cast<unsigned long long>(n));
  return base_path_ + suffix;
}

}  // namespace corvane::log_relay
