// The update feed's release document: the newest version and, per platform, its package.
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../corvane-1.2.0.tar.gz",
//                                   "signature": "<Base64 of the package's minisign signature file>"}}}
//
// A platform is named "{target}-{arch}" (update_endpoint.h gives this build's words). Keys other
// than these are ignored. Error texts, all "invalid release document: {reason}":
//   "not JSON", "no version", "{version}: invalid version: ..." (semver.h),
//   "{platform}: no url", "{platform}: no signature", "{platform}: signature is not Base64".
// A plain function of its arguments.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/semver.h"

namespace corvane::desktop {

struct ReleasePackage {
  std::string url;
  std::string signature;  // the signature file's text, decoded from Base64
};

struct ReleaseDocument {
  std::string version_text;  // as the document writes it
  SemVer version;
  std::optional<ReleasePackage> package;  // the entry of the platform asked for; nullopt when absent
};

// Reads `text`, keeping only the entry of `platform`; the other entries are not checked.
std::expected<ReleaseDocument, std::string> parse_release_document(std::string_view text, std::string_view platform);

}  // namespace corvane::desktop
