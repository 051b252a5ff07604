#include "reconciler/health/log_tail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <system_error>

namespace corvane::health {
namespace {

CorvaneError errno_error() { return CorvaneError::io(std::error_code(errno, std::system_category())); }

// Reads [offset, offset + size) into out, which has room for it; gives the count read (less when
// the file shrank meanwhile).
Result<std::size_t> read_at(int fd, char* out, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The offset where the last `max_lines` lines of the first `end` bytes begin, found by scanning
// backwards through one reused buffer for line feeds.
Result<off_t> window_start(int fd, off_t end, std::size_t max_lines, std::size_t chunk) {
  std::string buffer(chunk, '\0');
  std::size_t feeds = 0;
  off_t start = end;
  while (start > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<off_t>(start, static_cast<off_t>(chunk)));
    const off_t at = start - static_cast<off_t>(n);
    auto read = read_at(fd, buffer.data(), n, at);
    if (!read) return fail(read.error());
    if (*read < n) return at;  // truncated under us: take what is left from here
    std::size_t scan = n;
    while (const void* found = scan > 0 ? ::memrchr(buffer.data(), '\n', scan) : nullptr) {
      scan = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
      const off_t feed = at + static_cast<off_t>(scan);
      if (feed == end - 1) continue;  // the final line feed ends the last line
      if (++feeds == max_lines) return feed + 1;
    }
    start = at;
  }
  return 0;
}

}  // namespace

Result<std::string> read_tail(int fd, std::size_t max_lines, std::size_t chunk) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_error());
  if (S_ISDIR(st.st_mode)) return fail(CorvaneError::io(std::make_error_code(std::errc::is_a_directory)));
  // A FIFO, socket or device has no end to read back from (and may never give one).
  if (!S_ISREG(st.st_mode)) return fail(CorvaneError::io(std::make_error_code(std::errc::invalid_seek)));
  if (max_lines == 0) return std::string();
  const off_t end = st.st_size;
  auto start = window_start(fd, end, max_lines, std::max<std::size_t>(chunk, 1));
  if (!start) return fail(start.error());
  std::string window;
  Status read_status;
  window.resize_and_overwrite(static_cast<std::size_t>(end - *start), [&](char* out, std::size_t size) {
    auto read = read_at(fd, out, size, *start);
    if (!read) {
      read_status = fail(read.error());
      return std::size_t{0};
    }
    return *read;
  });
  if (!read_status) return fail(read_status.error());
  return window;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t feed = text.find('\n', pos);
    std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
    std::string_view line = text.substr(pos, stop - pos);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = feed == std::string_view::npos ? text.size() : feed + 1;
  }
  return lines;
}

}  // namespace corvane::health
