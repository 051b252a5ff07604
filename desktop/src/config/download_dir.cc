/*
 * Finds the download directory by trying the user-dirs file, then the environment variable, then
 * the home directory. user_download_dir sets that order; the file's text goes line by line through
 * value_of, and the last usable line wins.
 */
#include "config/download_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/user_dirs.h"
#include "util/text.h"

namespace corvane::desktop {
namespace {

constexpr std::string_view kVariable = "XDG_DOWNLOAD_DIR";

std::optional<std::filesystem::path> value_of(std::string_view line, const std::optional<std::filesystem::path>& home) {
  line = trim(line);
  if (!line.starts_with(kVariable)) return std::nullopt;
  line.remove_prefix(kVariable.size());
  // The quote must follow "=" directly, so "XDG_DOWNLOAD_DIRS=" fails here. The length check stops
  // a lone opening quote from counting as the closing one and keeps size() - 3 from wrapping.
  if (!line.starts_with("=\"") || line.size() < 3 || !line.ends_with('"')) return std::nullopt;
  std::string_view value = line.substr(2, line.size() - 3);
  if (value.starts_with("$HOME")) {
    std::string_view rest = value.substr(5);
    // "$HOMEX/a" leaves "X/a", which names another variable and is refused.
    if (!home || !(rest.empty() || rest.starts_with('/'))) return std::nullopt;
    // The leading slash is dropped because joining an absolute path would replace the home
    // directory.
    return rest.empty() ? *home : *home / rest.substr(1);
  }
  if (!value.starts_with('/')) return std::nullopt;
  return std::filesystem::path(value);
}

// A file that cannot be opened gives an empty text, and so no directory.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                 const std::optional<std::filesystem::path>& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // An unusable later line does not clear a value found earlier.
    if (auto value = value_of(line, home)) found = std::move(value);
  }
  return found;
}

std::optional<std::filesystem::path> user_download_dir() {
  const auto home = platform::home_dir();
  if (const auto file = platform::user_config_dir("user-dirs.dirs")) {
    if (auto dir = download_dir_from_user_dirs(read_text(*file), home)) return dir;
  }
  const char* variable = std::getenv("XDG_DOWNLOAD_DIR");
  // An empty or relative value falls through to the home directory.
  if (variable != nullptr && variable[0] == '/') return std::filesystem::path(variable);
  if (home) return *home / "Downloads";
  return std::nullopt;
}

}  // namespace corvane::desktop
