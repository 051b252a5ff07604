/*
 * Fetches a URL over HTTP or HTTPS with libcurl into memory, as decoded text, or into a file. Each
 * download goes through perform(), which runs one request to its end on the calling thread and
 * turns the outcome into a Content-Type or a Failure. The libcurl callbacks share one Transfer:
 * on_header settles the status and announced length, on_body feeds the caller's sink, and
 * on_progress polls for a stop. File downloads are written under a temporary name beside the
 * destination and renamed only once complete and synced.
 */
#include "reconciler/controller/downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "reconciler/controller/charset_decode.h"
#include "reconciler/controller/temp_name.h"
#include "util/async/curl_transfer.h"
#include "util/url_redaction.h"
#include "util/error_context.h"
#include "util/http_reason.h"
#include "util/text.h"

namespace corvane {
namespace {

// download_to_file names its files with this pair and is_partial_download_name recognises them by
// it, so both must keep using the same two values.
constexpr std::string_view kPartialPrefix = ".download-";
constexpr std::string_view kPartialSuffix = ".part";

struct EasyCloser {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCloser>;

// A body consumer, given the announced length of the body when there is one: returns false to stop
// the transfer.
using Sink = std::function<bool(const char* data, size_t size, std::optional<std::uint64_t> total)>;

// One GET and what its callbacks learned.
struct Transfer {
  CURL* curl = nullptr;
  Sink sink;
  bool final_head = false;    // the head of the final (not redirected) response is complete
  bool has_location = false;  // the head being read names a redirect target
  // Meaningful only once final_head is set.
  long status = 0;
  std::size_t body_limit = std::numeric_limits<std::size_t>::max();
  bool declared_over_limit = false;       // the final head announced a body larger than body_limit
  std::optional<std::uint64_t> declared;  // the body length the final head announced
  const Downloader::StopRequested* stop = nullptr;
  bool stopped = false;  // `stop` ended the transfer
  char error[CURL_ERROR_SIZE] = {};
};

// The limits of one request.
struct Limits {
  Duration timeout;
  Duration stall;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Called by libcurl for each header line of each response, redirects included; decisions wait for
// the blank line that ends a head. For a 301 with a Location followed by a 200, the first blank
// line returns early and the second records status 200. Returning 0 makes libcurl end the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A status line opens a new head. Without the reset, a Location from an earlier redirect would
  // make a later 3xx without one look like a redirect too.
  if (istarts_with_ascii(line, "http/")) t->has_location = false;
  if (istarts_with_ascii(line, "location:")) t->has_location = true;
  if (line != "\r\n" && line != "\n") return size * count;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return size * count;  // an informational head; the real one follows
  // A redirect is followed (or refused as a request error when its scheme is not allowed).
  if (code >= 300 && code <= 399 && t->has_location) return size * count;
  t->final_head = true;
  t->status = code;
  // A body announced as too large is refused before any of it is read.
  curl_off_t declared = -1;
  // Stays -1 when the length is unknown, which leaves `declared` empty and the limit to the sink.
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared >= 0) t->declared = static_cast<std::uint64_t>(declared);
  // Only a success is refused for its size; an error response is reported by its status. A length
  // equal to the limit passes.
  if (is_success(code) && declared >= 0 && static_cast<std::uintmax_t>(declared) > t->body_limit) {
    t->declared_over_limit = true;
    return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->final_head) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    t->final_head = true;
  }
  // libcurl reports this as a write error, but perform() looks at the status before the return
  // code, so the caller gets the HTTP status.
  if (!is_success(t->status)) return 0;  // refused anyway: do not wait for an error body
  if (!t->sink(data, size * count, t->declared)) return 0;
  return size * count;
}

// A non-zero return makes libcurl abort. `stopped` records the cause, so that perform() can say
// the download was stopped instead of quoting the abort.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop == nullptr || !*t->stop || !(*t->stop)()) return 0;
  t->stopped = true;
  return 1;
}

CURLcode configure(CURL* curl, Limits limits) {
  // Rounded up and kept at 1 or more, because libcurl takes a timeout of 0 as none at all.
  const auto ms = std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(limits.timeout).count());
  // The low-speed time is in whole seconds and 0 would switch it off, hence the floor of 1000 ms.
  // A stall limit of 1500 ms gives (1500 + 999) / 1000 = 2 seconds there, while the connection
  // limit keeps the 1500 ms unless the whole timeout is shorter.
  const auto stall_ms = std::max<long long>(1000, std::chrono::ceil<std::chrono::milliseconds>(limits.stall).count());
  CURLcode rc = CURLE_OK;
  // After the first refusal the remaining options are skipped, so the code returned belongs to the
  // option that failed. curl_easy_setopt is variadic and does not convert, so numeric options must
  // be passed as long.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
  // Less than one byte a second over the stall limit ends the transfer, also while the head is
  // awaited; the connection set-up has the same limit.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>((stall_ms + 999) / 1000));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(ms, stall_ms)));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  return rc;
}

CorvaneError client_error(std::string_view text) {
  return make_context_error(CorvaneError::network, "Failed to create HTTP network client", text);
}

CorvaneError body_too_large(const std::string& shown, std::size_t max_bytes) {
  return CorvaneError::network("Failed to read response from '" + shown + "': response body exceeds " +
                               std::to_string(max_bytes) + " bytes");
}

std::string curl_text(const Transfer& t, CURLcode rc) {
  // The error buffer has the more specific text; the generic one serves when libcurl left the
  // buffer empty.
  return t.error[0] != '\0' ? std::string(t.error) : std::string(curl_easy_strerror(rc));
}

using Failure = Downloader::Failure;

// Runs one GET into `sink`; gives the response's Content-Type (empty when it has none). A success
// whose head announces more than `body_limit` bytes fails without reading the body, too large.
std::expected<std::string, Failure> perform(Limits limits, std::string_view url, Sink sink,
                                            std::size_t body_limit = std::numeric_limits<std::size_t>::max(),
                                            const Downloader::StopRequested* stop = nullptr) {
  const std::string shown = redact_url(url);
  EasyHandle curl(curl_easy_init());
  if (!curl) return std::unexpected(Failure{client_error("curl_easy_init failed")});
  if (CURLcode rc = configure(curl.get(), limits); rc != CURLE_OK) {
    return std::unexpected(Failure{client_error(curl_easy_strerror(rc))});
  }
  Transfer t;
  t.curl = curl.get();
  t.sink = std::move(sink);
  t.body_limit = body_limit;
  t.stop = stop;
  if (stop != nullptr && *stop) {
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &t);
    // libcurl leaves progress reporting off by default, and without this on_progress would not be
    // called.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  }
  // A string_view need not end in a NUL, which CURLOPT_URL requires.
  const std::string url_text(url);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(curl.get());
  // The checks run from the most specific cause to the least: refusing a body in a callback also
  // makes `rc` an error, so testing `rc` first would hide the size or the status behind a write
  // error.
  if (t.declared_over_limit) return std::unexpected(Failure{body_too_large(shown, body_limit), true});
  // The transfer succeeded without a callback having settled the head, so the status is fetched
  // here before it is judged.
  if (rc == CURLE_OK && !t.final_head) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &t.status);
    t.final_head = true;
  }
  if (t.final_head && !is_success(t.status)) {
    return std::unexpected(
        Failure{CorvaneError::network("HTTP " + http_status_text(t.status) + " from '" + shown + "'")});
  }
  if (rc == CURLE_URL_MALFORMAT) {
    return std::unexpected(
        Failure{CorvaneError::network("Failed to download from a malformed URL: " + curl_text(t, rc))});
  }
  if (rc != CURLE_OK) {
    // Tells a response that broke off after its head from one that never got that far.
    const char* what = t.final_head ? "Failed to read response from '" : "Failed to download from '";
    return std::unexpected(
        Failure{CorvaneError::network(what + shown + "': " + (t.stopped ? "download stopped" : curl_text(t, rc)))});
  }
  char* content_type = nullptr;
  // The text belongs to the handle, so it is copied before the handle is cleaned up; null means
  // there was no such header.
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &content_type);
  return std::string(content_type != nullptr ? content_type : "");
}

// write() may take only part of the data: if 4 of 10 bytes go out, the loop goes on with the
// remaining 6. On false, errno still holds the cause.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

CorvaneError errno_error(int e) { return CorvaneError::io(std::error_code(e, std::generic_category())); }

// Syncs a directory so that a rename in it survives a power loss; best effort.
void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<Downloader> Downloader::create() { return with_timeout(kDefaultTimeout); }

Result<Downloader> Downloader::with_timeout(Duration timeout, Duration stall_limit) {
  if (CURLcode rc = async::curl_global_init_once(); rc != CURLE_OK) return fail(client_error(curl_easy_strerror(rc)));
  // A throwaway handle gets the same options as a real request, so limits that libcurl refuses
  // fail here and not at the first download.
  EasyHandle probe(curl_easy_init());
  if (!probe) return fail(client_error("curl_easy_init failed"));
  if (CURLcode rc = configure(probe.get(), Limits{timeout, stall_limit}); rc != CURLE_OK) {
    return fail(client_error(curl_easy_strerror(rc)));
  }
  return Downloader(timeout, stall_limit);
}

// The body has no size limit, and what arrived before a failure is dropped.
Result<std::string> Downloader::download_bytes(std::string_view url) const {
  std::string body;
  auto head = perform({timeout_, stall_limit_}, url, [&](const char* data, size_t size, std::optional<std::uint64_t>) {
    body.append(data, size);
    return true;
  });
  if (!head) return fail(std::move(head.error().error));
  return body;
}

Result<std::string> Downloader::download_text(std::string_view url) const {
  return download_text(url, std::numeric_limits<std::size_t>::max());
}

Result<std::string> Downloader::download_text(std::string_view url, std::size_t max_bytes) const {
  std::string body;
  bool too_large = false;
  const Limits limits{timeout_, stall_limit_};
  auto content_type = perform(
      limits, url,
      [&](const char* data, size_t size, std::optional<std::uint64_t>) {
        // Comparing with the room left avoids an overflowing sum, and since the body never passes
        // max_bytes the subtraction cannot wrap. With a limit of 10 and 8 bytes held, a chunk of 3
        // is refused and one of 2 fits. This catches bodies with no announced length.
        if (size > max_bytes - body.size()) {
          too_large = true;
          return false;
        }
        body.append(data, size);
        return true;
      },
      max_bytes);
  // Tested first, because perform() sees only that the sink refused and would report a write
  // error.
  if (too_large) return fail(body_too_large(redact_url(url), max_bytes));
  if (!content_type) return fail(std::move(content_type.error().error));
  return decode_text_body(body, *content_type);
}

Status Downloader::download_to_file(std::string_view url, const std::filesystem::path& destination) const {
  return download_to_file(url, destination, std::numeric_limits<std::size_t>::max(), {});
}

Status Downloader::download_to_file(std::string_view url, const std::filesystem::path& destination,
                                    std::size_t max_bytes, const ChunkObserver& on_chunk) const {
  auto stored = download_to_file(url, destination, max_bytes, on_chunk, {});
  if (!stored) return fail(std::move(stored.error().error));
  return {};
}

std::expected<void, Downloader::Failure> Downloader::download_to_file(std::string_view url,
                                                                      const std::filesystem::path& destination,
                                                                      std::size_t max_bytes,
                                                                      const ChunkObserver& on_chunk,
                                                                      const StopRequested& stop) const {
  // The partial file shares the destination's directory so that the rename stays within one
  // filesystem; a bare file name means the current directory.
  const std::filesystem::path dir = destination.parent_path().empty() ? "." : destination.parent_path();
  std::filesystem::path partial;
  int fd = -1;
  // O_EXCL guarantees a newly created file. A name already taken leads to another try, up to
  // eight; any other error ends the download at once.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    partial = dir / temp_name(kPartialPrefix, kPartialSuffix);
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(Failure{errno_error(errno)});
  }
  if (fd < 0) return std::unexpected(Failure{errno_error(EEXIST)});
  int write_errno = 0;
  std::size_t written = 0;
  bool too_large = false;
  const Limits limits{timeout_, stall_limit_};
  auto head = perform(
      limits, url,
      [&](const char* data, size_t size, std::optional<std::uint64_t> total) {
        if (size > max_bytes - written) {
          too_large = true;
          return false;
        }
        if (!write_all(fd, data, size)) {
          // Saved at once, since later calls, libcurl's among them, may change errno.
          write_errno = errno;
          return false;
        }
        written += size;
        // Told only of bytes already written, with this chunk's size and not the running sum.
        if (on_chunk) on_chunk(size, total);
        return true;
      },
      max_bytes, &stop);
  std::optional<Failure> failure;
  if (too_large) {
    failure = Failure{body_too_large(redact_url(url), max_bytes), true};
  } else if (!head) {
    // A failed write reaches perform() only as a refused chunk, so the saved errno gives the real
    // cause, such as a full disk.
    failure = write_errno != 0 ? Failure{errno_error(write_errno)} : std::move(head.error());
  } else if (::fsync(fd) != 0) {
    failure = Failure{errno_error(errno)};
  }
  // The descriptor is closed on success and failure alike, but an error here counts only when
  // nothing failed earlier.
  if (::close(fd) != 0 && !failure) failure = Failure{errno_error(errno)};
  // rename() replaces an existing destination in one step, so a reader finds either the old file
  // or the whole new one.
  if (!failure && ::rename(partial.c_str(), destination.c_str()) != 0) failure = Failure{errno_error(errno)};
  // Whatever failed, the partial file is removed, and an existing destination keeps its old
  // contents.
  if (failure) {
    ::unlink(partial.c_str());
    return std::unexpected(std::move(*failure));
  }
  sync_directory(dir);
  return {};
}

// Lets a file left behind by an interrupted process be told from a finished download by its name
// alone.
bool is_partial_download_name(std::string_view name) { return is_temp_name(name, kPartialPrefix, kPartialSuffix); }

}  // namespace corvane
