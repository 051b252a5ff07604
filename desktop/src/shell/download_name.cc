/*
 * Cleans a suggested file name and then finds a path for it that is not in use.
 * safe_download_name() cuts the length last, because the earlier steps change it;
 * free_download_path() takes its result and puts a number before the extension when the plain name
 * exists. Both split a name in the same way, at its last dot.
 */
#include "shell/download_name.h"

#include <system_error>

#include "util/text.h"
#include "util/utf8.h"

namespace corvane::desktop {
namespace {

constexpr std::size_t kMaxExtensionBytes = 16;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The longest prefix of `text` of at most `max` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // Backs up while the first byte left out is a continuation byte (10xxxxxx), so the cut falls
  // before a whole character.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

// Splits "name.ext" into "name" and ".ext"; a name without a dot past its first byte has none.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string kept;
  for (const char c : suggested) {
    if (!is_control(static_cast<unsigned char>(c))) kept += c;
  }
  // Comes before the length check because one invalid byte grows to the three bytes of U+FFFD.
  std::string name = utf8_lossy(kept);
  std::string_view view = trim(name);
  while (!view.empty() && view.front() == '.') view = trim(view.substr(1));
  std::string safe(view);
  if (safe.size() > kMaxDownloadNameBytes) {
    auto [stem, extension] = split_extension(view);
    // The size includes the dot. A longer extension is dropped whole, not cut.
    if (extension.size() > kMaxExtensionBytes) extension = {};
    safe = std::string(trim(utf8_prefix(stem, kMaxDownloadNameBytes - extension.size()))) + std::string(extension);
  }
  return safe.empty() ? std::string(kFallbackDownloadName) : safe;
}

std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& dir, std::string_view name) {
  const auto taken = [](const std::filesystem::path& path) {
    std::error_code error;
    // The link itself is examined, not its target. An error other than a missing entry also counts
    // as taken.
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
  };
  std::filesystem::path path = dir / name;
  if (!taken(path)) return path;
  const auto [stem, extension] = split_extension(name);
  for (int n = 1; n <= 999; ++n) {
    path = dir / (std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension));
    if (!taken(path)) return path;
  }
  return std::nullopt;
}

}  // namespace corvane::desktop
