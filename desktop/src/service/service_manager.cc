/*
 * Checks a label's text before it becomes a ServiceLabel, and picks at compile time the host's
 * manager, giving it the user's directory for service files.
 */
#include "service/service_manager.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/user_dirs.h"
#include "service/launchd_manager.h"
#include "service/systemd_manager.h"
#include "util/text.h"

namespace corvane::desktop {
namespace {

// Compares with ASCII ranges because isalnum depends on the locale and is undefined for negative
// char values.
bool part_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<ServiceLabel, std::string> ServiceLabel::parse(std::string_view text) {
  const std::vector<std::string_view> parts = split(text, '.');
  // The count comes first, so "com.qvz", with two parts, is refused here whatever its characters.
  if (parts.size() != 3) return std::unexpected(fmt::format("label '{}' must have three dot-separated parts", text));
  for (std::string_view p : parts) {
    // The empty test is needed because all_of is true for an empty range.
    if (p.empty() || !std::all_of(p.begin(), p.end(), part_character)) {
      return std::unexpected(
          fmt::format("label '{}' may hold only letters, digits, '-' and '_' between its dots", text));
    }
  }
  return ServiceLabel(std::string(text));
}

std::expected<std::unique_ptr<ServiceManager>, std::string> native_service_manager() {
#ifdef __APPLE__
  const auto home = platform::home_dir();
  if (!home) return std::unexpected("no home directory");
  return std::make_unique<LaunchdManager>(*home / "Library" / "LaunchAgents");
#else
  const auto units = platform::user_config_dir("systemd/user");
  if (!units) return std::unexpected("no home directory");
  return std::make_unique<SystemdUserManager>(*units);
#endif
}

}  // namespace corvane::desktop
