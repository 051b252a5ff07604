// Semantic versions ("1.1.0", "2.0.0-rc.1+build.5"), as the package information and the updater
// read them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::desktop {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without its "-"; empty when none
  std::string build;        // without its "+"; empty when none

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// MAJOR.MINOR.PATCH with an optional "-pre-release" and "+build": numbers without leading zeros,
// identifiers of [0-9A-Za-z-], none empty. Fails with "invalid version: {text}".
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace corvane::desktop
