// Where a service's archive and its unpacked tree lie in the download cache:
//   <cache_dir>/services/<name>/<source hash>/            the download directory of one source
//   <cache_dir>/services/<name>/<source hash>/<archive>   the archive as fetched
//   <cache_dir>/services/<name>/<source hash>/extracted   the unpacked tree
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane {

// The archive's file name: the last segment of the source URL's path, unchanged (no query string,
// fragment or host: "https://h/r/app.tar.gz?v=2#x" gives "app.tar.gz"); of a text without "://",
// the text after its last "/" up to any "?" or "#". "archive.tar.gz" when that segment is empty,
// "." or "..", so that the archive never names the download directory or its parent. The cache
// key (the download directory) stays the hash of the whole source.
std::string archive_file_name(std::string_view source);

struct DownloadPaths {
  std::filesystem::path download_dir;
  std::filesystem::path archive;
  std::filesystem::path extracted;
};

// The paths of one service's source. `source_hash` is the service's source hash (16 hex digits).
// Fails with CorvaneError::Service for `name` when the name, or the hash, is not one plain path
// component (util/path_name.h); nothing is touched on disk.
Result<DownloadPaths> download_paths(const std::filesystem::path& cache_dir, std::string_view name,
                                     std::string_view source, std::string_view source_hash);

// Removes what an interrupted download or unpacking left in a download directory: partial archive
// files of the Downloader and staging directories of extract_archive. Only those names are touched;
// a directory that cannot be read is left alone. Call it only while no task works on the directory.
void remove_stale_temporaries(const std::filesystem::path& download_dir);

}  // namespace corvane
