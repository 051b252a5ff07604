// The bounds of one unpacking: how many bytes an archive may unpack to, in total and per byte of
// the archive, so that a small hostile archive cannot fill the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t{8} << 30;     // all files together, holes of sparse files included
  std::uint64_t max_ratio = 100;                        // unpacked bytes per byte of the archive file...
  std::uint64_t ratio_floor = std::uint64_t{64} << 20;  // ...checked once this many bytes are unpacked
};

// Counts the bytes of one unpacking against its limits. Not thread-safe: one per unpacking.
class UnpackBudget {
 public:
  UnpackBudget(UnpackLimits limits, std::uint64_t archive_size) : limits_(limits), archive_size_(archive_size) {}

  // Counts `bytes` more. Gives the error once a limit is passed (and every later call):
  //   "archive unpacks to more than {max_bytes}"
  //   "archive unpacks to more than {max_ratio} times its size of {archive size}"
  // sizes written as "8 GiB", "64 MiB", "3 KiB" or "100 bytes".
  std::optional<std::string> add(std::uint64_t bytes);

  std::uint64_t used() const { return used_; }

 private:
  UnpackLimits limits_;
  std::uint64_t archive_size_;
  std::uint64_t used_ = 0;
};

// "8 GiB", "1.5 MiB", "3 KiB", "100 bytes": the largest binary unit in which the size is at least 1,
// with one decimal where it is not whole.
std::string size_text(std::uint64_t bytes);

}  // namespace corvane
