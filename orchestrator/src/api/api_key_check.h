// The API-key check: the first X-API-Key header (names compare without regard to case) must be
// made of visible ASCII and tab only and equal the key byte for byte. The comparison takes the
// same time whatever the value (SHA-256 digests compared in constant time). A refusal is 401 with
// an empty body, no content type and no challenge, and is not logged.
#pragma once

#include <array>
#include <string>

#include "api/responses.h"

namespace corvane::api {

class ApiKeyCheck {
 public:
  explicit ApiKeyCheck(const std::string& key);

  bool accepts(const Request& request) const;

 private:
  std::array<unsigned char, 32> key_digest_{};
};

}  // namespace corvane::api
