// Downloader: the HTTP fetcher of service archives and manifests (libcurl).
//
// Every request is one GET with no headers or body of its own, under a whole-request time limit
// (connection set-up, response head and body together) and a stall limit: a connection that
// receives nothing for that long (before the head or inside the body) is closed. Redirects are
// followed, for http and https only; any other scheme (file://, ftp://, ...) fails as the request's
// error. Only a final status of 200 to 299 succeeds. Errors are CorvaneError::Network with these
// messages ({url} with its credentials, query string and fragment left out; {error} libcurl's text):
//   "Failed to download from '{url}': {error}"      the request failed before a response arrived
//   "Failed to download from a malformed URL: {error}"  libcurl cannot parse the URL: none of it
//                                                     is shown, since what it would show of it
//                                                     may be a password
//   "HTTP {status} from '{url}'"                      a final status outside 200..299 ("404 Not Found")
//   "Failed to read response from '{url}': {error}"  the body was not read completely
// The calls block; run them on the blocking pool. One Downloader may serve several threads at once:
// each call uses a transfer of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/duration.h"
#include "util/error.h"

namespace corvane {

class Downloader {
 public:
  static constexpr Duration kDefaultTimeout = std::chrono::seconds(300);
  // How long a connection may receive nothing (whole seconds; at least one).
  static constexpr Duration kDefaultStallLimit = std::chrono::seconds(60);

  // A Downloader with the 300 s limit. Fails with CorvaneError::Network
  // "Failed to create HTTP network client: {error}" when libcurl cannot be set up.
  static Result<Downloader> create();
  static Result<Downloader> with_timeout(Duration timeout, Duration stall_limit = kDefaultStallLimit);

  Duration timeout() const { return timeout_; }
  Duration stall_limit() const { return stall_limit_; }

  // The whole response body in memory.
  Result<std::string> download_bytes(std::string_view url) const;

  // The body decoded to UTF-8 by the response's Content-Type charset (see charset_decode.h).
  Result<std::string> download_text(std::string_view url) const;
  // The same, but a body of more than `max_bytes` bytes is not read further and fails with
  // "Failed to read response from '{url}': response body exceeds {max_bytes} bytes"; so does one
  // whose Content-Length announces more, before any of it is read.
  Result<std::string> download_text(std::string_view url, std::size_t max_bytes) const;

  // Streams the body into a new temporary file in the directory of `destination` (mode 0666 less the
  // file-creation mask), syncs it and renames it onto `destination`; the memory used does not grow
  // with the body. On any failure the temporary file is removed and `destination` is untouched.
  // A failure to write the file is CorvaneError::io with the system's error.
  Status download_to_file(std::string_view url, const std::filesystem::path& destination) const;

  // Told of each chunk of the body once it is written: its size, and the body's size as the final
  // response announced it (Content-Length), nullopt when it announced none. Runs on the calling thread.
  using ChunkObserver = std::function<void(std::size_t size, std::optional<std::uint64_t> total)>;

  // download_to_file, with `on_chunk` told of every chunk, and a body of more than `max_bytes` bytes
  // failing with "Failed to read response from '{url}': response body exceeds {max_bytes} bytes"
  // (before any of it is read when its Content-Length announces more); `destination` is untouched then.
  Status download_to_file(std::string_view url, const std::filesystem::path& destination, std::size_t max_bytes,
                          const ChunkObserver& on_chunk) const;

  // Asked on the calling thread while the transfer runs, about once a second also while nothing
  // arrives: true ends the transfer, which then fails with "... : download stopped".
  using StopRequested = std::function<bool()>;
  // A failed bounded download: its error, and whether it failed because the body passed the bound.
  struct Failure {
    CorvaneError error;
    bool too_large = false;  // the body, or the length its head announced, passed `max_bytes`
  };
  // The same, ended early once `stop` says so; `destination` is untouched then.
  std::expected<void, Failure> download_to_file(std::string_view url, const std::filesystem::path& destination,
                                                std::size_t max_bytes, const ChunkObserver& on_chunk,
                                                const StopRequested& stop) const;

 private:
  Downloader(Duration timeout, Duration stall_limit) : timeout_(timeout), stall_limit_(stall_limit) {}
  Duration timeout_;
  Duration stall_limit_;
};

// Name of the temporary files of download_to_file: ".download-" + 16 hex digits + ".part".
bool is_partial_download_name(std::string_view file_name);

}  // namespace corvane
