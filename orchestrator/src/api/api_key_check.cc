/*
 * Keeps only the SHA-256 digest of the configured key and compares it with the digest of the
 * header's value, so both sides are 32 bytes long whatever the client sends.
 */
#include "api/api_key_check.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

namespace corvane::api {

namespace {

std::array<unsigned char, 32> digest(std::string_view text) {
  std::array<unsigned char, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Tab, or space to tilde; 127 and the bytes of a multibyte UTF-8 character fail.
    return b == 9 || (b >= 32 && b <= 126);
  });
}

}  // namespace

ApiKeyCheck::ApiKeyCheck(const std::string& key) : key_digest_(digest(key)) {}

bool ApiKeyCheck::accepts(const Request& request) const {
  const std::string* value = request.headers.find("x-api-key");
  if (value == nullptr || !visible_ascii(*value)) return false;
  const auto got = digest(*value);
  return CRYPTO_memcmp(got.data(), key_digest_.data(), got.size()) == 0;
}

}  // namespace corvane::api
