/*
 * Keeps a running total of unpacked bytes and turns a passed limit into an error text, with sizes
 * worded by size_text. The total never shrinks, so once a limit is passed every later call fails
 * too.
 */
#include "reconciler/controller/unpack_budget.h"

#include <fmt/format.h>

#include <limits>

namespace corvane {

std::optional<std::string> UnpackBudget::add(std::uint64_t bytes) {
  // The sum saturates, since a wrapped total would look small and slip under both limits.
  used_ = bytes > std::numeric_limits<std::uint64_t>::max() - used_ ? std::numeric_limits<std::uint64_t>::max()
                                                                    : used_ + bytes;
  if (used_ > limits_.max_bytes) return "archive unpacks to more than " + size_text(limits_.max_bytes);
  // Divides first because the product could wrap; where it would, no 64-bit total can pass it.
  // max_ratio must not be 0.
  const bool ratio_passed = archive_size_ <= std::numeric_limits<std::uint64_t>::max() / limits_.max_ratio &&
                            used_ > limits_.max_ratio * archive_size_;
  if (used_ > limits_.ratio_floor && ratio_passed) {
    return fmt::format("archive unpacks to more than {} times its size of {}", limits_.max_ratio,
                       size_text(archive_size_));
  }
  return std::nullopt;
}

std::string size_text(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  int unit = 0;
  std::uint64_t scale = 1024;
  // TiB is the last unit, so 2 PiB reads "2048 TiB".
  while (unit < 3 && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  if (bytes % scale == 0) return fmt::format("{} {}", bytes / scale, kUnits[unit]);
  return fmt::format("{:.1f} {}", static_cast<double>(bytes) / static_cast<double>(scale), kUnits[unit]);
}

}  // namespace corvane
