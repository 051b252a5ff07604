/*
 * Decodes Base64 with libsodium, accepting only text that decodes to its end.
 */
#include "update/base64.h"

#include <sodium.h>

namespace corvane::desktop {

std::optional<std::string> decode_base64(std::string_view text) {
  // Four characters yield at most three bytes: 8 characters need 6 and get 9.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace corvane::desktop
