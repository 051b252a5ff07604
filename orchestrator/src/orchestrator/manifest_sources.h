// Reading a manifest's text from where it lives: a file or an HTTP(S) URL. Both block: run them
// on the blocking pool. Neither logs.
#pragma once

#include <cstddef>
#include <string>

#include "util/duration.h"
#include "util/error.h"

namespace corvane {

// The whole file as UTF-8 text. The file is opened without blocking and must be a regular file,
// so a FIFO, a socket or a device fails at once. Fails with CorvaneError::FileSystem at `path` and
// "Failed to read manifest file: {reason}", the reason being the system's error text ("Is a
// directory" for a directory), "not a regular file", "file is larger than {max_bytes} bytes" or
// "file is not valid UTF-8".
Result<std::string> read_manifest_file(const std::string& path, std::size_t max_bytes);

// The body of a GET of `url` decoded as text, with the Downloader's limits, errors and redirect
// rules, under `timeout` and with at most `max_bytes` of body. The URL's scheme is not checked here.
Result<std::string> fetch_manifest_text(const std::string& url, Duration timeout, std::size_t max_bytes);

}  // namespace corvane
