// Semantic versions ("1.1.0", "2.0.0-rc.1+build.5"), as the package information and the updater
// read them.
#pragma once

#include <compare>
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

// Precedence of two versions: by major, minor and patch as numbers; a pre-release comes before its
// release; pre-releases compare identifier by identifier (numbers as numbers and before words,
// words in ASCII order, a shorter list first when it is a prefix). The build is not looked at, so
// "1.0.0+a" and "1.0.0+b" are equivalent.
std::strong_ordering precedence(const SemVer& a, const SemVer& b);

}  // namespace corvane::desktop
