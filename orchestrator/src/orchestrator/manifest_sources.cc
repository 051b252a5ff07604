/*
 * Reads a manifest's text from a local file or over HTTP and hands it back as a string or a
 * failure, without parsing it. The file reader checks type, size and encoding itself, while the
 * URL reader leaves the size limit and the errors to a Downloader built for that one call.
 */
#include "orchestrator/manifest_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/unique_fd.h"
#include "reconciler/controller/downloader.h"
#include "util/errno_text.h"
#include "util/utf8.h"

namespace corvane {
namespace {

CorvaneError read_error(const std::string& path, const std::string& reason) {
  return CorvaneError::file_system(path, "Failed to read manifest file: " + reason);
}

}  // namespace

Result<std::string> read_manifest_file(const std::string& path, std::size_t max_bytes) {
  // Opened without blocking, so that a FIFO or a device never holds the caller; only a regular
  // file is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(read_error(path, errno_description(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(read_error(path, errno_description(errno)));
  // Opening a directory read-only succeeds, so its error text has to be supplied here.
  if (S_ISDIR(st.st_mode)) return fail(read_error(path, errno_description(EISDIR)));
  if (!S_ISREG(st.st_mode)) return fail(read_error(path, "not a regular file"));
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(read_error(path, errno_description(errno)));
    if (n == 0) break;
    // The text never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 100000, a
    // first read of 65536 leaves 34464, and a second of 34465 fails.
    if (static_cast<std::size_t>(n) > max_bytes - text.size()) {
      return fail(read_error(path, "file is larger than " + std::to_string(max_bytes) + " bytes"));
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, since a read may split a multi-byte character.
  if (!is_valid_utf8(text)) return fail(read_error(path, "file is not valid UTF-8"));
  return text;
}

Result<std::string> fetch_manifest_text(const std::string& url, Duration timeout, std::size_t max_bytes) {
  auto downloader = Downloader::with_timeout(timeout);
  if (!downloader) return fail(downloader.error());
  return downloader->download_text(url, max_bytes);
}

}  // namespace corvane
