// Driver for bench/unpack.sh: unpacks an archive, or downloads a URL to a file, and prints the
// elapsed time and the process's peak resident set size.
//   unpack_main extract <archive> <destination>
//   unpack_main download <url> <file>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "reconciler/controller/downloader.h"
#include "reconciler/controller/unpack.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s extract <archive> <destination> | download <url> <file>\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  if (mode == "extract") {
    auto r = corvane::extract_archive(argv[2], argv[3]);
    if (!r) error = r.error().message;
  } else if (mode == "download") {
    auto downloader = corvane::Downloader::create();
    auto r = downloader ? downloader->download_to_file(argv[2], argv[3])
                        : corvane::Status(std::unexpected(downloader.error()));
    if (!r) error = r.error().to_string();
  } else {
    error = "unknown mode " + mode;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s seconds=%.3f peak_rss_kib=%ld\n", mode.c_str(), seconds, usage.ru_maxrss);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
