/*
 * Turns the feed's JSON into a version and, if the asked platform has an entry, its package
 * address and decoded signature text. The version is checked first, so a bad one is refused even
 * when there is no package for the platform.
 */
#include "update/release_document.h"

#include <nlohmann/json.hpp>

#include "update/base64.h"
#include "util/utf8.h"

namespace corvane::desktop {
namespace {

// A missing key and a value that is not a string both give null. The pointer leads into `object`,
// so it is valid only while the parsed document lives.
const std::string* string_at(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::expected<ReleaseDocument, std::string> parse_release_document(std::string_view text, std::string_view platform) {
  const auto bad = [](std::string reason) { return std::unexpected("invalid release document: " + std::move(reason)); };
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next test catches it along with arrays and plain values.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return bad("not JSON");
  const std::string* version = string_at(doc, "version");
  if (version == nullptr) return bad("no version");
  auto parsed = parse_semver(*version);
  if (!parsed) return bad(clipped(*version) + ": " + parsed.error());
  ReleaseDocument release{.version_text = *version, .version = std::move(*parsed), .package = std::nullopt};
  const auto platforms = doc.find("platforms");
  // No entry for the platform is a normal answer, not an error: the version is returned without a
  // package.
  if (platforms == doc.end() || !platforms->is_object()) return release;
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) return release;
  const std::string name(platform);
  const std::string* url = string_at(*entry, "url");
  if (url == nullptr) return bad(name + ": no url");
  const std::string* signature = string_at(*entry, "signature");
  if (signature == nullptr) return bad(name + ": no signature");
  auto decoded = decode_base64(*signature);
  if (!decoded) return bad(name + ": signature is not Base64");
  release.package = ReleasePackage{.url = *url, .signature = std::move(*decoded)};
  return release;
}

}  // namespace corvane::desktop
