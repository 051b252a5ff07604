/*
 * Maps a service's source to its places in the download cache and clears leftovers there.
 * download_paths checks the name and the hash before it joins them to the cache directory, and
 * takes the archive's name from archive_file_name. The cleanup works on one download directory and
 * decides by an entry's name and type whether it is temporary.
 */
#include "reconciler/controller/archive_cache.h"

#include <system_error>

#include "reconciler/controller/downloader.h"
#include "reconciler/controller/unpack.h"
#include "util/path_name.h"
#include "util/url_redaction.h"

namespace corvane {

std::string archive_file_name(std::string_view source) {
  // The URL's path alone: no credentials, query string or fragment, and no host.
  const std::string plain = redact_url(source);
  std::string_view path = plain;
  if (const size_t scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
    const size_t path_begin = path.find('/', scheme_end + 3);
    path = path_begin == std::string_view::npos ? std::string_view() : path.substr(path_begin);
  }
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "archive.tar.gz";
  return std::string(last);
}

Result<DownloadPaths> download_paths(const std::filesystem::path& cache_dir, std::string_view name,
                                     std::string_view source, std::string_view source_hash) {
  if (!is_plain_path_component(name)) {
    return fail(CorvaneError::service(std::string(name), "Service name is not a plain directory name"));
  }
  if (!is_plain_path_component(source_hash)) {
    return fail(CorvaneError::service(std::string(name), "Source hash is not a plain directory name"));
  }
  DownloadPaths paths;
  paths.download_dir = cache_dir / "services" / std::string(name) / std::string(source_hash);
  paths.archive = paths.download_dir / archive_file_name(source);
  paths.extracted = paths.download_dir / "extracted";
  return paths;
}

void remove_stale_temporaries(const std::filesystem::path& download_dir) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(download_dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    // is_directory follows symbolic links, so the staging branch also asks is_symlink: a link to a
    // directory is not handed to remove_tree.
    if (is_partial_download_name(name) && !it->is_directory(ignored)) {
      std::filesystem::remove(it->path(), ignored);
    } else if (is_staging_name(name) && it->is_directory(ignored) && !it->is_symlink(ignored)) {
      remove_tree(it->path());  // a directory of mode 0000 in it must not keep it there
    }
  }
}

}  // namespace corvane
